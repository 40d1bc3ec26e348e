// The console's send bar: mode and line ending, the typed line with its history,
// and the file sender. Outcomes go to the panel's error line.
import { useRef, useState, type KeyboardEvent } from 'react';
import { connectionStore } from '../connection/connectionStore';
import { translate } from '../i18n';
import { errorText } from '../ipc/ipc';
import { ChoiceSelect, type Choices } from '../ui/ChoiceSelect';
import {
  appendLineEnding,
  bytesToPlainHex,
  formatClock,
  HISTORY_SHOWN_CHARS,
  loadHistory,
  pushHistory,
  type LineEnding,
} from './consoleFormat';
import type { ConsoleLog } from './useConsoleFeed';

export type Mode = 'ascii' | 'hex';

export const MODES: Choices<Mode> = [
  ['ascii', 'ASCII'],
  ['hex', 'Hex'],
];

const FILE_CHUNK_BYTES = 2048;
const FILE_ECHO_HOLD_MS = 300;

/** Sends a file as lower-case hex in pieces of 2048 bytes, each awaited. */
export async function sendFileBytes(bytes: Uint8Array, send: (mode: 'hex', text: string) => Promise<unknown>): Promise<void> {
  for (let off = 0; off < bytes.length; off += FILE_CHUNK_BYTES) {
    await send('hex', bytesToPlainHex(bytes.subarray(off, off + FILE_CHUNK_BYTES)));
  }
}

export function ConsoleSendBar(props: { log: Pick<ConsoleLog, 'holdTxEchoes' | 'note'>; onOutcome: (error: string | null) => void }) {
  const { log, onOutcome } = props;
  const [sendMode, setSendMode] = useState<Mode>('ascii');
  const [ending, setEnding] = useState<LineEnding>('none');
  const [text, setText] = useState('');
  const [history, setHistory] = useState<string[]>(loadHistory);
  const fileRef = useRef<HTMLInputElement>(null);

  const send = async () => {
    const typed = text;
    const payload = sendMode === 'ascii' ? appendLineEnding(typed, ending) : typed;
    if (!payload.trim()) return;
    try {
      await connectionStore.sendData(sendMode, payload);
      onOutcome(null);
      setHistory(pushHistory(history, typed));
    } catch (e) {
      onOutcome(errorText(e));
    }
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key !== 'Enter' || e.nativeEvent.isComposing || e.keyCode === 229) return;
    e.preventDefault();
    void send();
  };

  const sendFile = async (file: File) => {
    const release = log.holdTxEchoes();
    try {
      const bytes = new Uint8Array(await file.arrayBuffer());
      await sendFileBytes(bytes, (m, t) => connectionStore.sendData(m, t));
      log.note(`[TX ${formatClock(Date.now())}] 文件 ${file.name}（${bytes.length} 字节）\n`);
      onOutcome(null);
    } catch (e) {
      onOutcome(errorText(e));
    } finally {
      // the pieces' echoes arrive after their sends: keep them hidden a little longer
      setTimeout(release, FILE_ECHO_HOLD_MS);
    }
  };

  return (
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
  );
}
