// The list of conversations over the message area: search, switch, rename, delete.
import { useRef, useState } from 'react';
import { pick } from '../../shell/i18n';
import { useStore } from '../../shell/store';
import type { ChatEngine } from './aiChatEngine';

const SNIPPET_CHARS = 60;
// a press waits this long for a second press before it switches
const DOUBLE_PRESS_MS = 250;

const two = (n: number) => String(n).padStart(2, '0');

/** "HH:MM" for a time today (local), else "M/D". */
export function formatSessionTime(ms: number, now = Date.now()): string {
  const d = new Date(ms);
  const t = new Date(now);
  if (d.getFullYear() === t.getFullYear() && d.getMonth() === t.getMonth() && d.getDate() === t.getDate())
    return `${two(d.getHours())}:${two(d.getMinutes())}`;
  return `${d.getMonth() + 1}/${d.getDate()}`;
}

export function SessionSidebar({ engine, onClose, notify }: { engine: ChatEngine; onClose: () => void; notify: (text: string) => void }) {
  const state = useStore(engine);
  const [query, setQuery] = useState('');
  const [renaming, setRenaming] = useState<{ id: string; text: string } | null>(null);
  const pressTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const untitled = pick('新对话', 'New chat');
  const active = state.sessions.find((s) => s.id === state.activeId);
  const totals = engine.usageTotals();
  const q = query.trim();

  const cancelPress = () => {
    if (pressTimer.current !== null) clearTimeout(pressTimer.current);
    pressTimer.current = null;
  };
  const pressItem = (id: string) => {
    cancelPress();
    pressTimer.current = setTimeout(() => {
      pressTimer.current = null;
      engine.switchSession(id);
      onClose();
    }, DOUBLE_PRESS_MS);
  };

  const list = q
    ? (() => {
        const hits = engine.searchSessions(q);
        if (!hits.length) return <div className="ai-side-snippet">{pick('没有匹配的消息', 'No matching message')}</div>;
        return hits.map((h) => (
          <div
            key={h.sessionId + h.msg.id}
            className={'ai-side-item' + (h.sessionId === state.activeId ? ' on' : '')}
            onClick={() => {
              engine.switchSession(h.sessionId);
              setQuery('');
              onClose();
            }}
          >
            <div className="ai-side-title">{h.title}</div>
            <div className="ai-side-snippet">{h.msg.content.replace(/\s+/g, ' ').slice(0, SNIPPET_CHARS)}</div>
          </div>
        ));
      })()
    : state.sessions.map((s) =>
        renaming?.id === s.id ? (
          <div key={s.id} className="ai-side-item editing">
            <input
              className="input"
              autoFocus
              value={renaming.text}
              onChange={(e) => setRenaming({ id: s.id, text: e.target.value })}
              onKeyDown={(e) => {
                if (e.key === 'Enter') {
                  engine.renameSession(s.id, renaming.text);
                  setRenaming(null);
                } else if (e.key === 'Escape') setRenaming(null);
              }}
            />
          </div>
        ) : (
          <div
            key={s.id}
            className={'ai-side-item' + (s.id === state.activeId ? ' on' : '')}
            title={pick('单击切换 · 双击重命名', 'Click to switch · double-click to rename')}
            onClick={() => pressItem(s.id)}
            onDoubleClick={() => {
              cancelPress();
              setRenaming({ id: s.id, text: s.title });
            }}
          >
            <div className="ai-side-title">{s.title || untitled}</div>
            <div className="ai-side-meta">{formatSessionTime(s.updatedAt) + ' · ' + s.messages.length + pick(' 条', ' msgs')}</div>
            <button
              type="button"
              className="ai-side-del"
              title={pick('删除会话', 'Delete session')}
              onClick={(e) => {
                e.stopPropagation();
                const title = s.title || untitled;
                if (!window.confirm(pick(`删除会话「${title}」？不可恢复。`, `Delete the session "${title}"? This cannot be undone.`)))
                  return;
                engine.deleteSession(s.id);
                notify(pick('会话已删除', 'Session deleted'));
              }}
            >
              ×
            </button>
          </div>
        ),
      );

  return (
    <div className="ai-side" data-testid="ai-side">
      <div className="ai-side-head">
        <button
          type="button"
          className="btn"
          onClick={() => {
            engine.newSession();
            onClose();
          }}
        >
          {pick('新对话', 'New chat')}
        </button>
        <button type="button" className="btn" onClick={onClose}>
          {pick('收起', 'Close')}
        </button>
      </div>
      <input
        className="ai-side-search"
        placeholder={pick('搜索历史消息…', 'Search messages…')}
        value={query}
        onChange={(e) => setQuery(e.target.value)}
      />
      <div className="ai-side-list">{list}</div>
      <div className="ai-side-foot">
        <div className="ai-usage-line">
          {pick('本会话 ', 'This session ') + `${active?.usage.prompt ?? 0}/${active?.usage.completion ?? 0} tok`}
        </div>
        <div className="ai-usage-line dim">
          {pick(`累计 ${totals.prompt}/${totals.completion} tok（输入/输出）`, `Total ${totals.prompt}/${totals.completion} tok (in/out)`)}
        </div>
      </div>
    </div>
  );
}
