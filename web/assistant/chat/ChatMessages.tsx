// The conversation: a welcome text while it is empty, else each message with
// its bubble (editable for the user's, the reply view for the assistant's) and
// its actions; the waiting mark, the button back to the end, the session list.
import { memo, useCallback, useEffect, useRef, useState } from 'react';
import { pick, translate, useLocale } from '../../shell/i18n';
import type { ChatEngine, ChatMessage } from './aiChatEngine';
import { AssistantContent, formatThinkingTime, THINKING_TICK_MS } from './AssistantContent';
import { lastAssistant } from './chatSession';
import { SessionSidebar } from './SessionSidebar';
import type { useChatScroll } from './useChatScroll';

export const WAIT_SHOWN_AFTER_MS = 3000;

interface Editing {
  id: string;
  text: string;
}

export interface ChatMessagesProps {
  engine: ChatEngine;
  messages: readonly ChatMessage[];
  streaming: boolean;
  showThinking: boolean;
  scroll: ReturnType<typeof useChatScroll>;
  sideOpen: boolean;
  onCloseSide: () => void;
  notify: (text: string) => void;
}

export function ChatMessages(props: ChatMessagesProps) {
  const { engine, messages, streaming, scroll } = props;
  const [editing, setEditing] = useState<Editing | null>(null);
  const last = messages[messages.length - 1];
  const streamedId = streaming && last?.role === 'assistant' ? last.id : null;
  const lastAssistantId = lastAssistant(messages)?.id;
  const shown = messages.filter((m) => m.id !== streamedId || m.content || m.reasoning);
  const waiting = streaming && (!streamedId || !(last.content || last.reasoning));

  // the rows get the same callbacks on every render, so only rows whose message changed draw again
  const notifyRef = useRef(props.notify);
  notifyRef.current = props.notify;
  const editRef = useRef(editing);
  editRef.current = editing;
  const copy = useCallback((text: string) => {
    navigator.clipboard?.writeText(text).then(
      () => notifyRef.current(pick('已复制', 'Copied')),
      () => undefined,
    );
  }, []);
  const saveEdit = useCallback(() => {
    const current = editRef.current;
    if (!current) return;
    const { id, text } = current;
    setEditing(null);
    if (text.trim()) void engine.editResend(id, text);
  }, [engine]);

  return (
    <div className="ai-msgs-wrap">
      <div className="ai-msgs" ref={scroll.listRef} onScroll={scroll.onScroll}>
        {messages.length === 0 ? (
          <Welcome />
        ) : (
          shown.map((m) => (
            <MessageRow
              key={m.id}
              m={m}
              mark={messageMark(m)}
              streamed={m.id === streamedId}
              streaming={streaming}
              isLastReply={m.id === lastAssistantId}
              editing={editing?.id === m.id ? editing : null}
              showThinking={props.showThinking}
              engine={engine}
              onEditing={setEditing}
              onSave={saveEdit}
              onCopy={copy}
            />
          ))
        )}
        {waiting && <WaitingBubble heardAt={engine.lastHeardAt} />}
      </div>
      {!scroll.stick && messages.length > 0 && (
        <button
          type="button"
          className="ai-scroll-btn"
          title={pick('回到底部', 'Back to the end')}
          onClick={() => {
            scroll.follow(true);
            scroll.toEnd();
          }}
        >
          ⌄
        </button>
      )}
      {props.sideOpen && <SessionSidebar engine={engine} onClose={props.onCloseSide} notify={props.notify} />}
    </div>
  );
}

/** What the engine changes of a message in place: a row draws again when it differs. */
function messageMark(m: ChatMessage): string {
  const rounds = m.rounds ? m.rounds.map((r) => `${r.r.length},${r.c.length},${r.ms}`).join(';') : '';
  return `${m.content.length}|${m.reasoning?.length ?? 0}|${rounds}|${m.error ?? ''}|${!!m.aborted}|${!!m.truncated}|${m.conts ?? 0}`;
}

interface MessageRowProps {
  m: ChatMessage;
  /** `messageMark` of m */
  mark: string;
  streamed: boolean;
  streaming: boolean;
  isLastReply: boolean;
  editing: Editing | null;
  showThinking: boolean;
  engine: ChatEngine;
  onEditing: (e: Editing | null) => void;
  onSave: () => void;
  onCopy: (text: string) => void;
}

const MessageRow = memo(function MessageRow({
  m,
  streamed,
  streaming,
  isLastReply,
  editing,
  showThinking,
  engine,
  onEditing,
  onSave,
  onCopy,
}: MessageRowProps) {
  useLocale(); // its texts follow a language switch although its message did not change
  return (
    <div className={'ai-msg ' + m.role}>
      <div className="ai-msg-bubble">
        {editing ? (
          <MessageEditor editing={editing} onChange={onEditing} onSave={onSave} onCancel={() => onEditing(null)} />
        ) : (
          <Bubble m={m} streamed={streamed} showThinking={showThinking} heardAt={engine.lastHeardAt} />
        )}
      </div>
      {m.role === 'assistant' && m.contextTitles && m.contextTitles.length > 0 && (
        <div className="ai-msg-ctx">{pick('附加上下文：', 'Attached context: ') + m.contextTitles.join(' · ')}</div>
      )}
      {!streaming && !editing && (
        <MessageOps
          m={m}
          isLastReply={isLastReply}
          engine={engine}
          onCopy={onCopy}
          onEdit={() => onEditing({ id: m.id, text: m.content })}
        />
      )}
    </div>
  );
});

function Welcome() {
  return (
    <div className="ai-welcome">
      <div className="ai-welcome-title">{pick('AI 调试助手', 'AI debugging assistant')}</div>
      <div className="ai-welcome-desc">
        {pick(
          '框选 Hex 字节右键「AI 识别协议」；或用上方快捷按钮解读数据、分析曲线、生成指令、诊断问题。开启创造模式后可用「创造扩展」让 AI 生成主题、样式、小部件、面板与脚本。发送前可勾选随消息附带的软件内上下文。',
          'Select hex bytes and right-click "AI detect protocol", or use the buttons above to interpret data, analyse curves, make commands or diagnose problems. With creative mode on, "Create extension" has the assistant make themes, styles, widgets, panels and scripts. Tick the in-app context to attach before sending.',
        )}
      </div>
    </div>
  );
}

function Bubble({
  m,
  streamed,
  showThinking,
  heardAt,
}: {
  m: ChatMessage;
  streamed: boolean;
  showThinking: boolean;
  heardAt: () => number | null;
}) {
  if (m.role === 'user') return <div className="ai-msg-text">{m.content}</div>;
  if (streamed)
    return (
      <>
        <AssistantContent content={m.content} reasoning={m.reasoning} rounds={m.rounds} streaming showThinking={showThinking} />
        <SilenceNote heardAt={heardAt} block />
      </>
    );
  return (
    <>
      <AssistantContent
        content={m.content}
        reasoning={m.reasoning}
        rounds={m.rounds}
        scene={m.scene}
        streaming={false}
        showThinking={showThinking}
      />
      {m.truncated && (
        <div className="ai-truncated">
          {pick('回复已达长度上限，后面的内容被截断', 'The reply hit the length limit; the rest was cut off')}
        </div>
      )}
      {m.aborted && <div className="ai-aborted">{pick('已停止生成', 'Stopped')}</div>}
      {m.error && <div className="ai-error">{m.error}</div>}
      {notKept(m) && (
        <div className="ai-not-kept" data-testid="ai-not-kept">
          {translate('ai.replyNotKept')}
        </div>
      )}
    </>
  );
}

/**
 * A reply that ended always holds text, an error or the stopped mark: one with none of them that
 * is not streaming is one whose end storage did not take (it was stored when its question was sent).
 */
const notKept = (m: ChatMessage) => m.role === 'assistant' && !m.content && !m.reasoning && !m.error && !m.aborted;

function MessageEditor({
  editing,
  onChange,
  onSave,
  onCancel,
}: {
  editing: Editing;
  onChange: (e: Editing) => void;
  onSave: () => void;
  onCancel: () => void;
}) {
  return (
    <div className="ai-edit-wrap">
      <textarea
        className="ai-edit-input"
        rows={3}
        autoFocus
        value={editing.text}
        onChange={(e) => onChange({ id: editing.id, text: e.target.value })}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && !e.shiftKey) {
            e.preventDefault();
            onSave();
          } else if (e.key === 'Escape') onCancel();
        }}
      />
      <button type="button" className="btn" onClick={onSave}>
        {pick('保存并重发', 'Save and resend')}
      </button>
      <button type="button" className="btn" onClick={onCancel}>
        {pick('取消', 'Cancel')}
      </button>
    </div>
  );
}

function MessageOps({
  m,
  isLastReply,
  engine,
  onCopy,
  onEdit,
}: {
  m: ChatMessage;
  isLastReply: boolean;
  engine: ChatEngine;
  onCopy: (text: string) => void;
  onEdit: () => void;
}) {
  return (
    <div className="ai-msg-ops">
      {m.role === 'assistant' && !m.error && (
        <button type="button" onClick={() => onCopy(m.content)}>
          {pick('复制', 'Copy')}
        </button>
      )}
      {m.role === 'assistant' && isLastReply && (
        <button
          type="button"
          title={m.error ? pick('重试本次请求', 'Retry this request') : pick('重新生成回复', 'Regenerate the reply')}
          onClick={() => void engine.regenerate()}
        >
          {m.error ? pick('重试', 'Retry') : pick('重新生成', 'Regenerate')}
        </button>
      )}
      {m.role === 'user' && (
        <>
          <button type="button" onClick={() => onCopy(m.content)}>
            {pick('复制', 'Copy')}
          </button>
          <button type="button" onClick={onEdit}>
            {pick('编辑', 'Edit')}
          </button>
        </>
      )}
      <button type="button" onClick={() => engine.deleteMsg(m.id)}>
        {pick('删除', 'Delete')}
      </button>
    </div>
  );
}

/** Once the service has been silent a few seconds, at any point of the reply: how long it has been. */
function SilenceNote({ heardAt, block = false }: { heardAt: () => number | null; block?: boolean }) {
  const [, tick] = useState(0);
  useEffect(() => {
    const t = setInterval(() => tick((n) => n + 1), THINKING_TICK_MS);
    return () => clearInterval(t);
  }, []);
  const at = heardAt();
  if (at === null) return null;
  const waited = Date.now() - at;
  if (waited < WAIT_SHOWN_AFTER_MS) return null;
  const text = pick('等待服务回复 · ', 'Waiting for the service · ') + formatThinkingTime(waited / 1000);
  return block ? <div className="ai-wait-note ai-wait-line">{text}</div> : <span className="ai-wait-note">{text}</span>;
}

/** The reply's place while nothing has come yet. */
function WaitingBubble({ heardAt }: { heardAt: () => number | null }) {
  return (
    <div className="ai-msg assistant ai-streaming-only">
      <div className="ai-msg-bubble ai-streaming">
        <SilenceNote heardAt={heardAt} />
        <span className="ai-caret" />
      </div>
    </div>
  );
}
