// The assistant panel: sessions, the conversation of the active session, the
// context choice and the input. Conversations change only through the chat
// engine; the panel keeps view state alone.
import { useEffect, useRef, useState } from 'react';
import { fileTimeStamp } from '../../shell/common/exportImport';
import { pick, translate } from '../../shell/i18n';
import { errorText, invoke, shell } from '../../shell/ipc/ipc';
import { useSettings } from '../../shell/settings/appSettings';
import { useStore } from '../../shell/store';
import { aiChatEngine, type ChatEngine, type ChatSession } from './aiChatEngine';
import { liveAssistantSources, type AssistantSources } from '../prompt/assistantSources';
import { openAiSettings } from '../../shell/common/assistantRequests';
import { findingsToMarkdown } from '../prompt/dataFindings';
import { useExtensions } from '../common/extensions';
import { buildContextBlocks, estimateTokens, SCENE_PLACEHOLDERS } from '../prompt/contextText';
import { ChatInput } from './ChatInput';
import { ChatMessages } from './ChatMessages';
import { lastAssistant, shownSession } from './chatSession';
import { ChatToolbar, type SceneMode } from './ChatToolbar';
import { FindingsBar } from './FindingsBar';
import { hasReportFindings } from './reportUpload';
import { UploadPreview } from './UploadPreview';
import { useChatNotices } from './useChatNotices';
import { useChatScroll } from './useChatScroll';
import { useDataFindings } from './useDataFindings';
import { useReportUpload } from './useReportUpload';
import './assistantPanel.css';

export { WAIT_SHOWN_AFTER_MS } from './ChatMessages';
export { NOTICE_MS } from './useChatNotices';
export { STICK_PX } from './useChatScroll';
export { FINDINGS_MS } from './useDataFindings';

const ERROR_CUT = 80;

const hexText = (bytes: ArrayLike<number>) => Array.from(bytes, (b) => (b & 0xff).toString(16).toUpperCase().padStart(2, '0')).join(' ');

export interface AiAssistantPanelProps {
  onDock?: () => void;
  engine?: ChatEngine;
  sources?: AssistantSources;
}

export function AiAssistantPanel(props: AiAssistantPanelProps) {
  const settings = useSettings();
  const usable = settings.aiPreset === 'ollama' || settings.aiApiKey.trim() !== '';
  if (!usable) {
    return (
      <div className="ai-chat" data-testid="panel-ai">
        <div className="ai-empty-wrap">
          <div className="ai-welcome-title">{pick('AI 助手尚未配置', 'The assistant is not set up')}</div>
          <div className="ai-welcome-desc">
            {pick(
              '打开 设置 → AI 服务，选择服务商预设并填入 API Key',
              'Open Settings → AI service, pick a provider preset and enter the API key',
            )}
          </div>
          <div className="ai-welcome-desc">
            {pick('支持 OpenAI 兼容 / DeepSeek / 通义千问 / 本地 Ollama', 'OpenAI compatible / DeepSeek / Qwen / local Ollama')}
          </div>
          <div className="ai-welcome-desc">
            {pick(
              'Key 仅保存在本机，请求经本机程序转发，不经过第三方',
              'The key stays on this machine; requests go through the local program, no third party',
            )}
          </div>
          <button type="button" className="btn" onClick={() => openAiSettings('ai')}>
            {pick('打开设置', 'Open settings')}
          </button>
        </div>
      </div>
    );
  }
  return (
    <ChatView
      {...props}
      showThinking={settings.showThinking}
      creative={settings.aiCreativity}
      proxy={settings.aiProxy}
      noProxy={settings.aiNoProxy}
    />
  );
}

function ChatView({
  onDock,
  engine = aiChatEngine,
  sources = liveAssistantSources,
  showThinking,
  creative,
  proxy,
  noProxy,
}: AiAssistantPanelProps & { showThinking: boolean; creative: boolean; proxy: string; noProxy: string }) {
  const state = useStore(engine);
  const hasExtensions = useExtensions().exts.length > 0;
  const findings = useDataFindings(sources);
  const [findingsOpen, setFindingsOpen] = useState(false);
  const [input, setInput] = useState('');
  const [mode, setMode] = useState('qa');
  const notices = useChatNotices();
  const upload = useReportUpload(engine, { proxy, noProxy }, notices.setUploadNotice);
  const [ctxOpen, setCtxOpen] = useState(false);
  const [sideOpen, setSideOpen] = useState(false);
  const inputRef = useRef<HTMLTextAreaElement>(null);

  const session = shownSession(state);
  const messages = session?.messages ?? [];
  const streaming = state.streaming;
  const scroll = useChatScroll([state, messages, ctxOpen]);

  useEffect(() => {
    void engine.init();
  }, [engine]);

  // a scene pushed from elsewhere (the hex view's menu) runs here
  useEffect(() => {
    if (!state.pendingScene) return;
    const p = engine.consumeScene();
    if (p) void engine.runScene(p.scene, p.payload);
  }, [state.pendingScene, engine]);

  const blocks = buildContextBlocks(sources, state.contextSel);
  const tokens = blocks.length ? estimateTokens(blocks.map((b) => b.text).join('\n')) + estimateTokens(input) : 0;

  const send = () => {
    const text = input.trim();
    if (!text || streaming) return;
    const scene = mode;
    setMode('qa');
    setInput('');
    scroll.follow(true);
    void engine.sendText(text, scene);
  };

  const pressScene = (scene: string, kind: SceneMode) => {
    if (kind === 'mode') {
      setMode(scene);
      inputRef.current?.focus();
      return;
    }
    if (streaming) return;
    if (scene === 'protocol') {
      const sel = sources.getRulesState().hexSelection;
      if (!sel || sel.bytes.length < 1) {
        notices.setNotice(
          pick(
            '请先在 Hex 数据流中框选一段字节，再点「识别协议」',
            'Select some bytes in the hex stream first, then press "Detect protocol"',
          ),
        );
        return;
      }
      scroll.follow(true);
      void engine.runScene(scene, { hex: hexText(sel.bytes) });
      return;
    }
    scroll.follow(true);
    void engine.runScene(scene);
  };

  const exportChat = async () => {
    try {
      const path = await shell.saveDialog({
        title: pick('导出对话', 'Export conversation'),
        defaultPath: `velkor-chat-${fileTimeStamp()}.md`,
        filters: [{ name: 'Markdown', extensions: ['md'] }],
      });
      if (!path) return;
      await invoke('save_text_file', { path, content: engine.exportSessionMd() });
      notices.setNotice(pick('对话已导出', 'Conversation exported'));
    } catch (e) {
      notices.setNotice(pick('导出失败：', 'Export failed: ') + errorText(e).slice(0, ERROR_CUT));
    }
  };

  return (
    <div className="ai-chat" data-testid="panel-ai">
      <ChatToolbar
        sideOpen={sideOpen}
        onToggleSide={() => setSideOpen((o) => !o)}
        onScene={pressScene}
        hasExtensions={hasExtensions}
        creative={creative}
        onExport={() => void exportChat()}
        onDock={onDock}
        endpoint={upload.endpoint}
        reportable={hasReportFindings(lastAssistant(messages)?.content)}
        onReport={() => void upload.prepare()}
        onClear={() => engine.clearChat()}
      />
      <FindingsBar
        findings={findings}
        open={findingsOpen}
        onToggle={() => setFindingsOpen((o) => !o)}
        busy={streaming}
        onDiagnose={() => {
          scroll.follow(true);
          void engine.runScene('diagnose', {
            text: '数据巡检发现以下异常，请结合当前连接与协议状态给出排查建议：\n' + findingsToMarkdown(findings),
          });
        }}
      />
      <UnsavedNotice sessions={state.sessions} ids={state.unsavedIds} />
      <ChatMessages
        engine={engine}
        messages={messages}
        streaming={streaming}
        showThinking={showThinking}
        scroll={scroll}
        sideOpen={sideOpen}
        onCloseSide={() => setSideOpen(false)}
        notify={notices.setNotice}
      />
      {upload.draft !== null && (
        <UploadPreview endpoint={upload.endpoint} draft={upload.draft} onSend={() => void upload.confirm()} onCancel={upload.cancel} />
      )}
      {notices.general && <div className="ai-notice">{notices.general}</div>}
      {notices.upload && <div className="ai-notice ai-upload-notice">{notices.upload}</div>}
      <ChatInput
        engine={engine}
        contextSel={state.contextSel}
        blocks={blocks}
        tokens={tokens}
        ctxOpen={ctxOpen}
        onToggleCtx={() => setCtxOpen((o) => !o)}
        placeholder={SCENE_PLACEHOLDERS[mode]}
        onCancelMode={() => setMode('qa')}
        inputRef={inputRef}
        input={input}
        onInput={setInput}
        streaming={streaming}
        onSend={send}
      />
    </div>
  );
}

/** Sessions local storage could not take, named at once, with the way to keep them. */
function UnsavedNotice({ sessions, ids }: { sessions: readonly ChatSession[]; ids: readonly string[] }) {
  if (ids.length === 0) return null;
  const titles = ids
    .map((id) => sessions.find((s) => s.id === id))
    .filter((s): s is ChatSession => !!s)
    .map((s) => translate('ai.unsaved.quoted', { title: s.title || translate('ai.unsaved.untitled') }))
    .join(translate('ai.unsaved.sep'));
  return (
    <div className="ai-unsaved" role="alert" data-testid="ai-unsaved">
      {translate('ai.unsaved', { titles })}
    </div>
  );
}
