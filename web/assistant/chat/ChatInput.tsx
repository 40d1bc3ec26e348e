// The assistant panel's input: the context to attach (ticks, counts, preview),
// the chip of a chosen scene, and the text box with send or stop.
import { useLayoutEffect, type KeyboardEvent } from 'react';
import { pick, translate } from '../../shell/i18n';
import { Icon } from '../../shell/ui/icons';
import type { ChatEngine } from './aiChatEngine';
import { CONTEXT_CHOICES, type ContextBlock, type ContextSelection } from '../prompt/contextText';

const INPUT_MAX_PX = 120;

export interface ChatInputProps {
  engine: ChatEngine;
  contextSel: ContextSelection;
  blocks: readonly ContextBlock[];
  tokens: number;
  ctxOpen: boolean;
  onToggleCtx: () => void;
  /** the chosen scene's hint; empty for a plain question */
  placeholder: string | undefined;
  onCancelMode: () => void;
  inputRef: React.RefObject<HTMLTextAreaElement | null>;
  input: string;
  onInput: (text: string) => void;
  streaming: boolean;
  onSend: () => void;
}

export function ChatInput(props: ChatInputProps) {
  const { engine, contextSel, blocks, input, streaming, inputRef } = props;
  const keys = Object.keys(CONTEXT_CHOICES) as (keyof ContextSelection)[];
  const chosen = keys.filter((k) => contextSel[k]).length;

  useLayoutEffect(() => {
    const el = inputRef.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = Math.min(el.scrollHeight, INPUT_MAX_PX) + 'px';
  }, [input, inputRef]);

  const onKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === 'Enter' && !e.shiftKey && !e.ctrlKey && !e.nativeEvent.isComposing) {
      e.preventDefault();
      props.onSend();
    }
  };

  return (
    <div className="ai-input-wrap">
      <div className="ai-ctx-bar">
        <button
          type="button"
          className="ai-ctx-toggle"
          title={pick(
            '勾选数与实际附加数可能不同：Hex 未框选字节、样本无数据时不产生附加块',
            'The ticked and attached counts may differ: no hex selection or no samples gives no block',
          )}
          onClick={props.onToggleCtx}
        >
          {pick(
            `本次发送的上下文（勾选 ${chosen} · 实际附加 ${blocks.length}`,
            `Context of this message (ticked ${chosen} · attached ${blocks.length}`,
          ) +
            (blocks.length > 0 ? ` · ≈${props.tokens} tok` : '') +
            pick('）', ')') +
            (props.ctxOpen ? ' ▴' : ' ▾')}
        </button>
        {keys.map((k) => {
          const label = translate(CONTEXT_CHOICES[k]);
          return (
            <label key={k} className="ai-ctx-check" title={pick('随下一条消息附带', 'Sent with the next message: ') + label}>
              <input
                type="checkbox"
                checked={contextSel[k]}
                onChange={(e) => engine.setContextSel({ ...contextSel, [k]: e.target.checked })}
              />
              {label}
            </label>
          );
        })}
      </div>
      {props.ctxOpen && (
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
      {props.placeholder && (
        <div className="ai-mode-chip">
          <span>{props.placeholder}</span>
          <button type="button" className="ai-mode-close" onClick={props.onCancelMode}>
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
          placeholder={
            streaming
              ? pick('AI 正在回复…', 'The assistant is replying…')
              : pick('输入问题，Enter 发送，Shift+Enter 换行', 'Ask a question; Enter sends, Shift+Enter breaks the line')
          }
          onChange={(e) => props.onInput(e.target.value)}
          onKeyDown={onKey}
        />
        {streaming ? (
          <button type="button" className="ai-send stop" title={pick('停止生成', 'Stop')} onClick={() => engine.abort()}>
            ■
          </button>
        ) : (
          <button
            type="button"
            className="ai-send"
            title={pick('发送（Enter）', 'Send (Enter)')}
            disabled={!input.trim()}
            onClick={props.onSend}
          >
            <Icon name="send" size={14} />
          </button>
        )}
      </div>
    </div>
  );
}
