// The console panel: the running log of received and sent bytes and script
// lines, recording, and the send bar with its history and file sender.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { subscribeRx, subscribeTx } from '../ipc/channelClient';
import { connectionStore } from '../connection/connectionStore';
import { appendToView, ConsoleFeed, makeItem, type FeedSettings } from './consoleFeed';
import {
  appendLineEnding,
  bytesToPlainHex,
  defaultLogName,
  formatClock,
  HISTORY_SHOWN_CHARS,
  loadHistory,
  pushHistory,
  type LineEnding,
} from './consoleFormat';
import { translate, useLocale } from '../i18n';
import { errorText, listen, shell } from '../ipc/ipc';
import { watchScrollIntent, type ScrollIntent } from './scrollIntent';
import { ChoiceSelect, type Choices } from '../ui/ChoiceSelect';
import './console.css';

export { appendLineEnding, base64ToBytes, bytesToSpacedHex, formatClock } from './consoleFormat';

const FLUSH_MS = 100;
const BOTTOM_TOLERANCE_PX = 48;
const FILE_CHUNK_BYTES = 2048;
const FILE_ECHO_HOLD_MS = 300;
const utf8 = new TextEncoder();

type Mode = 'ascii' | 'hex';

const MODES: Choices<Mode> = [
  ['ascii', 'ASCII'],
  ['hex', 'Hex'],
];

function ToolCheck(props: { testId: string; label: string; on: boolean; onChange: (on: boolean) => void }) {
  return (
    <label className="chk">
      <input type="checkbox" data-testid={props.testId} checked={props.on} onChange={(e) => props.onChange(e.target.checked)} />
      {props.label}
    </label>
  );
}

function PauseIcon({ frozen }: { frozen: boolean }) {
  return (
    <svg width="12" height="12" viewBox="0 0 12 12" aria-hidden="true">
      {frozen ? <path d="M3 2l7 4-7 4z" fill="currentColor" /> : <path d="M3 2h2v8H3zM7 2h2v8H7z" fill="currentColor" />}
    </svg>
  );
}

/** Sends a file as lower-case hex in pieces of 2048 bytes, each awaited. */
export async function sendFileBytes(bytes: Uint8Array, send: (mode: 'hex', text: string) => Promise<unknown>): Promise<void> {
  for (let off = 0; off < bytes.length; off += FILE_CHUNK_BYTES) {
    await send('hex', bytesToPlainHex(bytes.subarray(off, off + FILE_CHUNK_BYTES)));
  }
}

/** `bar`: what sits between the received text and the send line (the quick-command bar). */
export function ConsolePanel(props: { bar?: ReactNode }) {
  useLocale();
  const [mode, setMode] = useState<Mode>('ascii');
  const [timestamps, setTimestamps] = useState(true);
  const [wrap, setWrap] = useState(true);
  const [showRx, setShowRx] = useState(true);
  const [showTx, setShowTx] = useState(true);
  const [paused, setPaused] = useState(false);
  const [scrolledAway, setScrolledAway] = useState(false);
  const [recording, setRecording] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [sendMode, setSendMode] = useState<Mode>('ascii');
  const [ending, setEnding] = useState<LineEnding>('none');
  const [text, setText] = useState('');
  const [history, setHistory] = useState<string[]>(loadHistory);

  const viewRef = useRef<HTMLDivElement>(null);
  const fileRef = useRef<HTMLInputElement>(null);
  const settingsRef = useRef<FeedSettings>({ mode, timestamps, showRx, showTx });
  settingsRef.current = { mode, timestamps, showRx, showTx };
  const frozenRef = useRef(false);
  frozenRef.current = paused || scrolledAway;
  const scrolledAwayRef = useRef(false);
  scrolledAwayRef.current = scrolledAway;
  const intentRef = useRef<ScrollIntent | null>(null);
  const onScreenRef = useRef(true);
  const fileSendingRef = useRef(0);
  const feedRef = useRef<ConsoleFeed | null>(null);
  if (!feedRef.current) feedRef.current = new ConsoleFeed(() => settingsRef.current);
  const feed = feedRef.current;

  // collecting: cheap work only, in the channel handlers
  useEffect(() => {
    const offRx = subscribeRx((c) => feed.push(makeItem('rx', c.bytes, c.tsLast)));
    const offTx = subscribeTx((c) => {
      if (fileSendingRef.current > 0) return;
      feed.push(makeItem('tx', c.bytes, c.ts));
    });
    const scriptLine = (t: string) => feed.push({ kind: 'rx', bytes: utf8.encode('[脚本] ' + t), ts: Date.now() });
    const offLog = listen<{ text?: unknown } | null>('script:log', (p) => {
      scriptLine(p && typeof p.text === 'string' ? p.text : String(p?.text ?? ''));
    });
    // the back end drops this page's emits (script lines among them) beyond its share, and says so once per run
    const offRefused = listen<{ error?: unknown } | null>('shell:emit-refused', (p) => {
      if (p && typeof p.error === 'string') scriptLine(p.error);
    });
    // the back end ends a recording whenever a link closes
    const offState = listen<{ status?: unknown } | null>('serial:state', (p) => {
      if (p && p.status === 'disconnected') setRecording(false);
    });
    const offRecErr = listen<{ error?: unknown } | null>('record:error', (p) => {
      setError(p && typeof p.error === 'string' ? p.error : String(p?.error ?? ''));
    });
    return () => {
      offRx();
      offTx();
      offLog();
      offRefused();
      offState();
      offRecErr();
      connectionStore.setViewFrozen(false);
    };
  }, [feed]);

  // flushing: all document work, once per period
  useEffect(() => {
    const timer = setInterval(() => {
      const view = viewRef.current;
      if (!view || feed.size === 0) return;
      if (frozenRef.current || !onScreenRef.current || !view.isConnected) return;
      if (appendToView(view, feed.take())) view.scrollTop = view.scrollHeight;
    }, FLUSH_MS);
    return () => clearInterval(timer);
  }, [feed]);

  useEffect(() => {
    const view = viewRef.current;
    if (!view || typeof IntersectionObserver === 'undefined') return;
    const io = new IntersectionObserver((entries) => {
      for (const e of entries) onScreenRef.current = e.isIntersecting;
    });
    io.observe(view);
    return () => io.disconnect();
  }, []);

  // a re-layout (zoom, resize, a wrapped line growing) keeps a view that followed the stream at its end
  useEffect(() => {
    const view = viewRef.current;
    if (!view) return;
    intentRef.current = watchScrollIntent(view);
    const ro =
      typeof ResizeObserver === 'undefined'
        ? null
        : new ResizeObserver(() => {
            if (!scrolledAwayRef.current) view.scrollTop = view.scrollHeight;
          });
    ro?.observe(view);
    return () => {
      ro?.disconnect();
      intentRef.current?.dispose();
      intentRef.current = null;
    };
  }, []);

  // only a scroll the user makes leaves the end; getting back to the end resumes
  const onScroll = useCallback(() => {
    const v = viewRef.current;
    if (!v) return;
    const away = v.scrollHeight - v.scrollTop - v.clientHeight > BOTTOM_TOLERANCE_PX;
    if (!away) setScrolledAway(false);
    else if (intentRef.current?.isUserScroll()) setScrolledAway(true);
    else if (!scrolledAwayRef.current) v.scrollTop = v.scrollHeight;
  }, []);

  const frozen = paused || scrolledAway;
  const togglePause = () => {
    if (frozen) {
      setPaused(false);
      setScrolledAway(false);
      frozenRef.current = false;
      connectionStore.setViewFrozen(false);
      const v = viewRef.current;
      if (v) v.scrollTop = v.scrollHeight;
    } else {
      setPaused(true);
      frozenRef.current = true;
      connectionStore.setViewFrozen(true);
    }
  };

  const clearView = () => {
    feed.clear();
    viewRef.current?.replaceChildren();
  };

  const changeMode = (m: Mode) => {
    setMode(m);
    feed.resetDecoder();
  };

  const toggleRecord = async () => {
    if (recording) {
      try {
        await connectionStore.stopRecord();
        setRecording(false);
      } catch (e) {
        setError(errorText(e));
      }
      return;
    }
    try {
      const path = await shell.saveDialog({
        title: translate('con.saveLogTitle'),
        defaultPath: defaultLogName(),
        filters: [
          { name: '日志文件', extensions: ['log', 'txt'] },
          { name: '所有文件', extensions: ['*'] },
        ],
      });
      if (!path) return;
      await connectionStore.startRecord(path);
      setRecording(true);
    } catch (e) {
      setError(errorText(e));
    }
  };

  const send = async () => {
    const typed = text;
    const payload = sendMode === 'ascii' ? appendLineEnding(typed, ending) : typed;
    if (!payload.trim()) return;
    try {
      await connectionStore.sendData(sendMode, payload);
      setError(null);
      setHistory(pushHistory(history, typed));
    } catch (e) {
      setError(errorText(e));
    }
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key !== 'Enter' || e.nativeEvent.isComposing || e.keyCode === 229) return;
    e.preventDefault();
    void send();
  };

  const sendFile = async (file: File) => {
    fileSendingRef.current += 1;
    try {
      const bytes = new Uint8Array(await file.arrayBuffer());
      await sendFileBytes(bytes, (m, t) => connectionStore.sendData(m, t));
      const view = viewRef.current;
      if (view) {
        appendToView(view, [`[TX ${formatClock(Date.now())}] 文件 ${file.name}（${bytes.length} 字节）\n`]);
        view.scrollTop = view.scrollHeight;
      }
      setError(null);
    } catch (e) {
      setError(errorText(e));
    } finally {
      // the pieces' echoes arrive after their sends: keep them hidden a little longer
      setTimeout(() => {
        fileSendingRef.current -= 1;
      }, FILE_ECHO_HOLD_MS);
    }
  };

  return (
    <div className="console" data-testid="console">
      <div className="console-tools">
        <ChoiceSelect testId="con-mode" title={translate('con.mode')} value={mode} choices={MODES} onPick={changeMode} />
        <ToolCheck testId="con-ts" label={translate('con.ts')} on={timestamps} onChange={setTimestamps} />
        <ToolCheck testId="con-wrap" label={translate('con.wrap')} on={wrap} onChange={setWrap} />
        <ToolCheck testId="con-rx" label={translate('con.showRx')} on={showRx} onChange={setShowRx} />
        <ToolCheck testId="con-tx" label={translate('con.showTx')} on={showTx} onChange={setShowTx} />
        <button
          type="button"
          className={`icon-btn${frozen ? ' warn' : ''}`}
          data-testid="con-pause"
          title={translate(frozen ? 'con.resume' : 'con.pause')}
          onClick={togglePause}
        >
          <PauseIcon frozen={frozen} />
        </button>
        <button type="button" className="btn" data-testid="con-clear" onClick={clearView}>
          {translate('con.clear')}
        </button>
        <span className="console-tools-spacer" />
        {recording && (
          <span className="rec" data-testid="con-recording">
            <span className="dot rec-dot" /> {translate('con.recording')}
          </span>
        )}
        <button type="button" className="btn" data-testid="con-record" onClick={() => void toggleRecord()}>
          {translate(recording ? 'con.stopRecord' : 'con.record')}
        </button>
      </div>
      <div ref={viewRef} className={`console-view${wrap ? ' wrap' : ''}`} data-testid="console-view" onScroll={onScroll} />
      {props.bar}
      <div className="console-send">
        <ChoiceSelect testId="send-mode" title={translate('con.sendMode')} value={sendMode} choices={MODES} onPick={setSendMode} />
        {sendMode === 'ascii' && (
          <ChoiceSelect<LineEnding>
            testId="send-ending"
            title={translate('con.newline')}
            value={ending}
            choices={[
              ['none', translate('con.newlineNone')],
              ['lf', '\\n'],
              ['crlf', '\\r\\n'],
            ]}
            onPick={setEnding}
          />
        )}
        <input
          className="input console-input"
          data-testid="send-text"
          placeholder={translate(sendMode === 'hex' ? 'con.sendPlaceholderHex' : 'con.sendPlaceholderAscii')}
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={onKeyDown}
        />
        <select
          className="input console-history"
          data-testid="send-history"
          title={translate('con.history')}
          value=""
          onChange={(e) => {
            const i = Number(e.target.value);
            if (e.target.value !== '' && history[i] !== undefined) setText(history[i]);
          }}
        >
          <option value="">
            {translate('con.history')}
            {history.length ? `(${history.length})` : ''}
          </option>
          {history.map((h, i) => (
            <option key={i} value={i}>
              {h.slice(0, HISTORY_SHOWN_CHARS)}
            </option>
          ))}
        </select>
        <button type="button" className="btn primary" data-testid="send" onClick={() => void send()}>
          {translate('con.send')}
        </button>
        <button type="button" className="btn" data-testid="send-file" onClick={() => fileRef.current?.click()}>
          {translate('con.sendFile')}
        </button>
        <input
          ref={fileRef}
          type="file"
          hidden
          data-testid="send-file-input"
          onChange={(e) => {
            const f = e.target.files?.[0];
            e.target.value = '';
            if (f) void sendFile(f);
          }}
        />
      </div>
      {error !== null && (
        <div className="console-error" data-testid="console-error">
          {error}
        </div>
      )}
    </div>
  );
}
