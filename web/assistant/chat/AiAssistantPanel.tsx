// The assistant panel: sessions, the conversation of the active session, the
// context choice and the input. Conversations change only through the chat
// engine; the panel keeps view state alone.
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import { fileTimeStamp } from '../../shell/app/exportImport';
import { pick } from '../../shell/i18n';
import { Icon } from '../../shell/ui/icons';
import { errorText, invoke, shell } from '../../shell/ipc/ipc';
import { useSettings } from '../../shell/settings/appSettings';
import { useStore } from '../../shell/store';
import { aiChatEngine, type ChatEngine, type ChatMessage, type ChatState } from './aiChatEngine';
import { AssistantContent, formatThinkingTime, THINKING_TICK_MS } from './AssistantContent';
import { liveAssistantSources, type AssistantSources } from '../prompt/assistantSources';
import { openAiSettings, popAiPanel } from './aiEvents';
import { dataFindings, findingsToMarkdown, type DataFinding } from '../prompt/dataFindings';
import { useExtensions } from '../extensions/extensions';
import { buildContextBlocks, CONTEXT_LABELS, estimateTokens, SCENE_PLACEHOLDERS, type ContextSelection } from '../prompt/contextText';
import { SessionSidebar } from './SessionSidebar';
import { hasReportFindings, reportBody, reportEndpoint, sendReport } from './reportUpload';
import './assistantPanel.css';

export const NOTICE_MS = 3000;
export const STICK_PX = 40;
export const FINDINGS_MS = 5000;
export const WAIT_SHOWN_AFTER_MS = 3000;
const ERROR_CUT = 80;
const INPUT_MAX_PX = 120;

type SceneMode = 'now' | 'mode';
const SCENES: readonly { scene: string; kind: SceneMode; label: [string, string]; tip: [string, string] }[] = [
  { scene: 'protocol', kind: 'now', label: ['识别协议', 'Detect protocol'], tip: ['框选 Hex 字节后点击，AI 推断帧结构并生成模板', 'Select hex bytes, then the assistant infers the frame layout and writes a template'] },
  { scene: 'interpret', kind: 'now', label: ['解读数据', 'Interpret data'], tip: ['根据最近帧数据概括设备状态与异常', 'Sum up the device state and anomalies from recent frames'] },
  { scene: 'analyzeCurve', kind: 'now', label: ['分析曲线', 'Analyse curves'], tip: ['分析当前 2D 曲线各通道的统计特征与周期', 'Statistics and periods of the 2D plot channels'] },
  { scene: 'genCommand', kind: 'mode', label: ['生成指令', 'Make command'], tip: ['描述需求，AI 生成命令模板或脚本', 'Describe it; the assistant writes a command template or script'] },
  { scene: 'genCard', kind: 'mode', label: ['生成卡片', 'Make card'], tip: ['描述需求，AI 生成控制卡片并写入控制画布', 'Describe it; the assistant writes control cards onto the canvas'] },
  { scene: 'create', kind: 'mode', label: ['创造扩展', 'Create extension'], tip: ['引导式创造：主题 / 样式 / 小部件 / 面板 / 脚本', 'Guided creation: theme / style / widget / panel / script'] },
  { scene: 'diagnose', kind: 'mode', label: ['诊断', 'Diagnose'], tip: ['描述问题，结合连接状态给出排查清单', 'Describe the problem; get a checklist from the connection state'] },
  { scene: 'report', kind: 'now', label: ['调试报告', 'Debug report'], tip: ['汇总本次会话生成 Markdown 调试报告', 'A Markdown debug report of this session'] },
];

/** The reply's place while nothing has come yet; after a few seconds it says how long the wait is. */
function WaitingBubble({ since }: { since?: number }) {
  const [mounted] = useState(() => Date.now());
  const [, tick] = useState(0);
  useEffect(() => {
    const t = setInterval(() => tick((n) => n + 1), THINKING_TICK_MS);
    return () => clearInterval(t);
  }, []);
  const waited = Date.now() - (since ?? mounted);
  return (
    <div className="ai-msg assistant ai-streaming-only">
      <div className="ai-msg-bubble ai-streaming">
        {waited >= WAIT_SHOWN_AFTER_MS && (
          <span className="ai-wait-note">
            {pick('等待服务回复 · ', 'Waiting for the service · ') + formatThinkingTime(waited / 1000)}
          </span>
        )}
        <span className="ai-caret" />
      </div>
    </div>
  );
}

/** The session shown: the active one, or the first when no session has the active id. */
const shownSession = (state: ChatState) => state.sessions.find((s) => s.id === state.activeId) ?? state.sessions[0];
const lastAssistant = (list: readonly ChatMessage[]) => [...list].reverse().find((m) => m.role === 'assistant');

const hexText = (bytes: ArrayLike<number>) =>
  Array.from(bytes, (b) => (b & 0xff).toString(16).toUpperCase().padStart(2, '0')).join(' ');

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
          <div className="ai-welcome-desc">{pick('打开 设置 → AI 服务，选择服务商预设并填入 API Key', 'Open Settings → AI service, pick a provider preset and enter the API key')}</div>
          <div className="ai-welcome-desc">{pick('支持 OpenAI 兼容 / DeepSeek / 通义千问 / 本地 Ollama', 'OpenAI compatible / DeepSeek / Qwen / local Ollama')}</div>
          <div className="ai-welcome-desc">{pick('Key 仅保存在本机，请求经本机程序转发，不经过第三方', 'The key stays on this machine; requests go through the local program, no third party')}</div>
          <button type="button" className="btn" onClick={() => openAiSettings('ai')}>
            {pick('打开设置', 'Open settings')}
          </button>
        </div>
      </div>
    );
  }
  return <ChatView {...props} showThinking={settings.showThinking} creative={settings.aiCreativity} proxy={settings.aiProxy} noProxy={settings.aiNoProxy} />;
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
  const [findings, setFindings] = useState<DataFinding[]>([]);
  const [findingsOpen, setFindingsOpen] = useState(false);
  const [input, setInput] = useState('');
  const [mode, setMode] = useState('qa');
  const [notices, setNotices] = useState({ general: '', upload: '', seq: 0 });
  const [endpoint, setEndpoint] = useState('');
  const [draft, setDraft] = useState<string | null>(null);
  const [ctxOpen, setCtxOpen] = useState(false);
  const [sideOpen, setSideOpen] = useState(false);
  const [stick, setStick] = useState(true);
  const [editing, setEditing] = useState<{ id: string; text: string } | null>(null);
  const inputRef = useRef<HTMLTextAreaElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const stickRef = useRef(true);

  const session = shownSession(state);
  const messages = session?.messages ?? [];
  const streaming = state.streaming;

  useEffect(() => {
    void engine.init();
  }, [engine]);

  // a scene pushed from elsewhere (the hex view's menu) runs here
  useEffect(() => {
    if (!state.pendingScene) return;
    const p = engine.consumeScene();
    if (p) void engine.runScene(p.scene, p.payload);
  }, [state.pendingScene, engine]);

  useEffect(() => {
    const check = () => setFindings(dataFindings(sources));
    check();
    const t = setInterval(check, FINDINGS_MS);
    return () => clearInterval(t);
  }, [sources]);

  // every new notice restarts one timer that clears both lines
  const setNotice = (general: string) => setNotices((n) => ({ ...n, general, seq: n.seq + 1 }));
  const setUploadNotice = (upload: string) => setNotices((n) => ({ ...n, upload, seq: n.seq + 1 }));
  useEffect(() => {
    if (!notices.general && !notices.upload) return;
    const t = setTimeout(() => setNotices((n) => ({ general: '', upload: '', seq: n.seq })), NOTICE_MS);
    return () => clearTimeout(t);
  }, [notices.seq]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    let live = true;
    void reportEndpoint().then((e) => live && setEndpoint(e));
    return () => {
      live = false;
    };
  }, []);

  const follow = (on: boolean) => {
    stickRef.current = on;
    setStick(on);
  };
  const toEnd = () => {
    const el = listRef.current;
    if (el) el.scrollTop = el.scrollHeight;
  };
  useLayoutEffect(() => {
    if (stickRef.current) toEnd();
  }, [state, messages, ctxOpen]);
  // the reply view redraws up to 150 ms after the state changed: follow its growth too
  useEffect(() => {
    const el = listRef.current;
    if (!el || typeof MutationObserver === 'undefined') return;
    const watch = new MutationObserver(() => {
      if (stickRef.current) toEnd();
    });
    watch.observe(el, { childList: true, subtree: true, characterData: true });
    return () => watch.disconnect();
  }, []);

  useLayoutEffect(() => {
    const el = inputRef.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = Math.min(el.scrollHeight, INPUT_MAX_PX) + 'px';
  }, [input]);

  const blocks = buildContextBlocks(sources, state.contextSel);
  const chosen = (Object.keys(CONTEXT_LABELS) as (keyof ContextSelection)[]).filter((k) => state.contextSel[k]).length;
  const tokens = blocks.length ? estimateTokens(blocks.map((b) => b.text).join('\n')) + estimateTokens(input) : 0;

  const send = () => {
    const text = input.trim();
    if (!text || streaming) return;
    const scene = mode;
    setMode('qa');
    setInput('');
    follow(true);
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
        setNotice(pick('请先在 Hex 数据流中框选一段字节，再点「识别协议」', 'Select some bytes in the hex stream first, then press "Detect protocol"'));
        return;
      }
      follow(true);
      void engine.runScene(scene, { hex: hexText(sel.bytes) });
      return;
    }
    follow(true);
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
      setNotice(pick('对话已导出', 'Conversation exported'));
    } catch (e) {
      setNotice(pick('导出失败：', 'Export failed: ') + errorText(e).slice(0, ERROR_CUT));
    }
  };

  const onKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === 'Enter' && !e.shiftKey && !e.ctrlKey && !e.nativeEvent.isComposing) {
      e.preventDefault();
      send();
    }
  };

  const copy = (text: string) => {
    navigator.clipboard?.writeText(text).then(
      () => setNotice(pick('已复制', 'Copied')),
      () => undefined,
    );
  };

  const saveEdit = () => {
    if (!editing) return;
    const { id, text } = editing;
    setEditing(null);
    if (text.trim()) void engine.editResend(id, text);
  };

  const last = messages[messages.length - 1];
  const streamedId = streaming && last?.role === 'assistant' ? last.id : null;
  const lastAssistantId = lastAssistant(messages)?.id;
  const placeholder = SCENE_PLACEHOLDERS[mode];
  const reportable = hasReportFindings(lastAssistant(messages)?.content);

  // the exact text is shown first; only "发送" sends it
  const prepareUpload = async () => {
    const reply = lastAssistant(shownSession(engine.getSnapshot())?.messages ?? [])?.content ?? '';
    if (!hasReportFindings(reply)) {
      setUploadNotice(pick('最近回复中没有巡检发现', 'The last reply has no inspection findings'));
      return;
    }
    const version = await shell.version().catch(() => '');
    setDraft(reportBody(version, Date.now(), reply));
  };
  const confirmUpload = async () => {
    if (draft === null) return;
    const body = draft;
    setDraft(null);
    setUploadNotice(await sendReport(endpoint, body, proxy, noProxy));
  };

  const bubble = (m: ChatMessage) => {
    if (editing?.id === m.id) {
      return (
        <div className="ai-edit-wrap">
          <textarea
            className="ai-edit-input"
            rows={3}
            autoFocus
            value={editing.text}
            onChange={(e) => setEditing({ id: m.id, text: e.target.value })}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && !e.shiftKey) {
                e.preventDefault();
                saveEdit();
              } else if (e.key === 'Escape') setEditing(null);
            }}
          />
          <button type="button" className="btn" onClick={saveEdit}>
            {pick('保存并重发', 'Save and resend')}
          </button>
          <button type="button" className="btn" onClick={() => setEditing(null)}>
            {pick('取消', 'Cancel')}
          </button>
        </div>
      );
    }
    if (m.role === 'user') return <div className="ai-msg-text">{m.content}</div>;
    if (m.id === streamedId) return <AssistantContent content={m.content} reasoning={m.reasoning} rounds={m.rounds} streaming showThinking={showThinking} />;
    return (
      <>
        <AssistantContent content={m.content} reasoning={m.reasoning} rounds={m.rounds} scene={m.scene} streaming={false} showThinking={showThinking} />
        {m.aborted && <div className="ai-aborted">{pick('已停止生成', 'Stopped')}</div>}
        {m.error && <div className="ai-error">{m.error}</div>}
      </>
    );
  };

  const ops = (m: ChatMessage) => (
    <div className="ai-msg-ops">
      {m.role === 'assistant' && !m.error && (
        <button type="button" onClick={() => copy(m.content)}>
          {pick('复制', 'Copy')}
        </button>
      )}
      {m.role === 'assistant' && m.id === lastAssistantId && (
        <button type="button" title={m.error ? pick('重试本次请求', 'Retry this request') : pick('重新生成回复', 'Regenerate the reply')} onClick={() => void engine.regenerate()}>
          {m.error ? pick('重试', 'Retry') : pick('重新生成', 'Regenerate')}
        </button>
      )}
      {m.role === 'user' && (
        <>
          <button type="button" onClick={() => copy(m.content)}>
            {pick('复制', 'Copy')}
          </button>
          <button type="button" onClick={() => setEditing({ id: m.id, text: m.content })}>
            {pick('编辑', 'Edit')}
          </button>
        </>
      )}
      <button type="button" onClick={() => engine.deleteMsg(m.id)}>
        {pick('删除', 'Delete')}
      </button>
    </div>
  );

  const shown = messages.filter((m) => m.id !== streamedId || m.content || m.reasoning);
  const waiting = streaming && (!streamedId || !(last.content || last.reasoning));

  return (
    <div className="ai-chat" data-testid="panel-ai">
      <div className="ai-toolbar">
        <button
          type="button"
          className={'ai-icon-btn' + (sideOpen ? ' on' : '')}
          title={pick('会话列表：多会话切换、搜索历史、双击重命名', 'Sessions: switch, search history, double-click to rename')}
          onClick={() => setSideOpen((o) => !o)}
        >
          ☰
        </button>
        {SCENES.map((s) => (
          <button key={s.scene} type="button" className="ai-scene-btn" title={pick(...s.tip)} onClick={() => pressScene(s.scene, s.kind)}>
            {pick(...s.label)}
          </button>
        ))}
        <span className="ai-toolbar-spacer" />
        <button
          type="button"
          className={'ai-icon-btn' + (hasExtensions ? ' ai-patrol' : '')}
          title={creative ? pick('扩展管理：启停/删除/导入导出', 'Extensions: enable, delete, import, export') : pick('扩展管理（开启创造模式后可用）', 'Extensions (with creative mode on)')}
          onClick={() => openAiSettings('ext')}
        >
          <Icon name="layout" size={14} />
        </button>
        <button type="button" className="ai-icon-btn" title={pick('导出当前对话为 Markdown', 'Export this conversation as Markdown')} onClick={() => void exportChat()}>
          ⤓
        </button>
        {onDock ? (
          <button type="button" className="ai-icon-btn" title={pick('停靠为面板：转为常规可停靠面板，适合大屏双栏', 'Dock as a panel: a regular dockable panel, good for wide screens')} onClick={onDock}>
            ⇲
          </button>
        ) : (
          <button type="button" className="ai-icon-btn" title={pick('弹出为浮窗（Ctrl+K 也可开关）', 'Pop out as a floating window (Ctrl+K toggles too)')} onClick={() => popAiPanel()}>
            ⇱
          </button>
        )}
        <button
          type="button"
          className={'ai-icon-btn' + (endpoint && reportable ? ' ai-patrol' : '')}
          disabled={!endpoint || !reportable}
          title={
            !endpoint
              ? pick('未配置上报地址，无法上报巡检发现', 'No report address is configured')
              : reportable
                ? pick('将最近回复中的「巡检发现」匿名上报，帮助改进软件', 'Report the inspection findings of the last reply anonymously to help improve the program')
                : pick('最近回复中没有巡检发现', 'The last reply has no inspection findings')
          }
          onClick={() => void prepareUpload()}
        >
          ⤒
        </button>
        <button type="button" className="ai-icon-btn" title={pick('清空当前对话', 'Clear this conversation')} onClick={() => engine.clearChat()}>
          <Icon name="trash" size={14} />
        </button>
      </div>
      {findings.length > 0 && (
        <div className="ai-anom">
          <button type="button" className="ai-anom-bar" onClick={() => setFindingsOpen((o) => !o)}>
            <span className="ai-anom-dot" />
            {pick(`发现 ${findings.length} 项异常`, `${findings.length} anomalies found`)}
            <span className="ai-anom-chev">{findingsOpen ? '▴' : '▾'}</span>
          </button>
          {findingsOpen && (
            <div className="ai-anom-list">
              {findings.map((f, i) => (
                <div key={i} className="ai-anom-item">
                  <div className="ai-anom-title">{f.title}</div>
                  <div className="ai-anom-detail">{f.detail}</div>
                </div>
              ))}
              <button
                type="button"
                className="btn"
                disabled={streaming}
                onClick={() => {
                  follow(true);
                  void engine.runScene('diagnose', {
                    text: '数据巡检发现以下异常，请结合当前连接与协议状态给出排查建议：\n' + findingsToMarkdown(findings),
                  });
                }}
              >
                {pick('让 AI 排查', 'Let the assistant check')}
              </button>
            </div>
          )}
        </div>
      )}
      <div className="ai-msgs-wrap">
        <div
          className="ai-msgs"
          ref={listRef}
          onScroll={(e) => {
            const el = e.currentTarget;
            const on = el.scrollHeight - el.scrollTop - el.clientHeight < STICK_PX;
            if (on !== stickRef.current) follow(on);
          }}
        >
          {messages.length === 0 ? (
            <div className="ai-welcome">
              <div className="ai-welcome-title">{pick('AI 调试助手', 'AI debugging assistant')}</div>
              <div className="ai-welcome-desc">
                {pick(
                  '框选 Hex 字节右键「AI 识别协议」；或用上方快捷按钮解读数据、分析曲线、生成指令、诊断问题。开启创造模式后可用「创造扩展」让 AI 生成主题、样式、小部件、面板与脚本。发送前可勾选随消息附带的软件内上下文。',
                  'Select hex bytes and right-click "AI detect protocol", or use the buttons above to interpret data, analyse curves, make commands or diagnose problems. With creative mode on, "Create extension" has the assistant make themes, styles, widgets, panels and scripts. Tick the in-app context to attach before sending.',
                )}
              </div>
            </div>
          ) : (
            shown.map((m) => (
              <div key={m.id} className={'ai-msg ' + m.role}>
                <div className="ai-msg-bubble">{bubble(m)}</div>
                {m.role === 'assistant' && m.contextTitles && m.contextTitles.length > 0 && (
                  <div className="ai-msg-ctx">{pick('附加上下文：', 'Attached context: ') + m.contextTitles.join(' · ')}</div>
                )}
                {!streaming && editing?.id !== m.id && ops(m)}
              </div>
            ))
          )}
          {waiting && <WaitingBubble since={streamedId ? last.ts : undefined} />}
        </div>
        {!stick && messages.length > 0 && (
          <button
            type="button"
            className="ai-scroll-btn"
            title={pick('回到底部', 'Back to the end')}
            onClick={() => {
              follow(true);
              toEnd();
            }}
          >
            ⌄
          </button>
        )}
        {sideOpen && <SessionSidebar engine={engine} onClose={() => setSideOpen(false)} notify={setNotice} />}
      </div>
      {draft !== null && (
        <div className="ai-upload-preview" data-testid="ai-upload-preview">
          <div className="ai-upload-head">{pick(`将发送到 ${endpoint} 的全部内容：`, `Everything that will be sent to ${endpoint}:`)}</div>
          <pre className="ai-upload-body">{draft}</pre>
          <div className="ai-upload-actions">
            <button type="button" className="btn primary" onClick={() => void confirmUpload()}>
              {pick('发送', 'Send')}
            </button>
            <button type="button" className="btn" onClick={() => setDraft(null)}>
              {pick('取消', 'Cancel')}
            </button>
          </div>
        </div>
      )}
      {notices.general && <div className="ai-notice">{notices.general}</div>}
      {notices.upload && <div className="ai-notice ai-upload-notice">{notices.upload}</div>}
      <div className="ai-input-wrap">
        <div className="ai-ctx-bar">
          <button
            type="button"
            className="ai-ctx-toggle"
            title={pick('勾选数与实际附加数可能不同：Hex 未框选字节、样本无数据时不产生附加块', 'The ticked and attached counts may differ: no hex selection or no samples gives no block')}
            onClick={() => setCtxOpen((o) => !o)}
          >
            {pick(`本次发送的上下文（勾选 ${chosen} · 实际附加 ${blocks.length}`, `Context of this message (ticked ${chosen} · attached ${blocks.length}`) +
              (blocks.length > 0 ? ` · ≈${tokens} tok` : '') +
              pick('）', ')') +
              (ctxOpen ? ' ▴' : ' ▾')}
          </button>
          {(Object.keys(CONTEXT_LABELS) as (keyof ContextSelection)[]).map((k) => (
            <label key={k} className="ai-ctx-check" title={pick('随下一条消息附带', 'Sent with the next message: ') + CONTEXT_LABELS[k]}>
              <input type="checkbox" checked={state.contextSel[k]} onChange={(e) => engine.setContextSel({ ...state.contextSel, [k]: e.target.checked })} />
              {CONTEXT_LABELS[k]}
            </label>
          ))}
        </div>
        {ctxOpen && (
          <div className="ai-ctx-preview">
            {blocks.length === 0 ? (
              <div className="ai-ctx-empty">{pick('未勾选任何上下文项', 'No context ticked')}</div>
            ) : (
              blocks.map((b) => (
                <div key={b.key} className="ai-ctx-block">
                  <div className="ai-ctx-block-title">{b.title}</div>
                  <pre>{b.text}</pre>
                </div>
              ))
            )}
          </div>
        )}
        {placeholder && (
          <div className="ai-mode-chip">
            <span>{placeholder}</span>
            <button type="button" className="ai-mode-close" onClick={() => setMode('qa')}>
              {pick('取消', 'Cancel')}
            </button>
          </div>
        )}
        <div className="ai-input-row">
          <textarea
            ref={inputRef}
            className="ai-input"
            rows={1}
            value={input}
            disabled={streaming}
            placeholder={streaming ? pick('AI 正在回复…', 'The assistant is replying…') : pick('输入问题，Enter 发送，Shift+Enter 换行', 'Ask a question; Enter sends, Shift+Enter breaks the line')}
            onChange={(e) => setInput(e.target.value)}
            onKeyDown={onKey}
          />
          {streaming ? (
            <button type="button" className="ai-send stop" title={pick('停止生成', 'Stop')} onClick={() => engine.abort()}>
              ■
            </button>
          ) : (
            <button type="button" className="ai-send" title={pick('发送（Enter）', 'Send (Enter)')} disabled={!input.trim()} onClick={send}>
              <Icon name="send" size={14} />
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
