// The connection toolbar (serial or network, by the chosen interface) and the
// interface menu of the title bar.
import { useEffect, useRef, useState } from 'react';
import { pick, translate, useLocale, ZH_TEXTS, type TextKey } from '../i18n';
import { BAUD_RATES, connectionStore, IFACE_LABELS, IFACES, type Iface, type Parity } from './connectionStore';
import { useConnection } from './connectionHooks';
import { ChoiceSelect } from '../ui/ChoiceSelect';
import './toolbar.css';

/** The number a baud text stands for, or null when it is no rate (9600x counts as 9600). */
export function parseBaud(text: string): number | null {
  const m = /^\s*\+?(\d+)/.exec(text);
  if (!m) return null;
  const n = Number.parseInt(m[1], 10);
  return Number.isFinite(n) && n > 0 ? n : null;
}

/** A port field's number: 0 when the text is no number. */
export function parsePortText(text: string): number {
  const n = Number(text);
  return Number.isFinite(n) ? n : 0;
}

/** Closes a popup on a mouse press outside the element. */
/** The port kinds the back end names in Chinese when a port tells nothing better of itself. */
const PORT_KINDS: readonly TextKey[] = ['tb.portKind.other', 'tb.portKind.usb', 'tb.portKind.pci', 'tb.portKind.bluetooth'];

/** A port's description in the interface language: a kind's text through the table, a device's own name as it is. */
export function portDescription(friendly: string): string {
  const kind = PORT_KINDS.find((k) => ZH_TEXTS[k] === friendly);
  return kind ? translate(kind) : friendly;
}

function useOutsidePress(open: boolean, ref: React.RefObject<HTMLElement | null>, close: () => void): void {
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) close();
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [open, ref, close]);
}

function ignore(): void {
  // the failure is already shown through the store's error
}

function BaudField({ disabled }: { disabled: boolean }) {
  const { config } = useConnection();
  const [text, setText] = useState(String(config.baud));
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLSpanElement>(null);
  useOutsidePress(open, box, () => setOpen(false));

  useEffect(() => {
    setText((t) => (parseBaud(t) === config.baud ? t : String(config.baud)));
  }, [config.baud]);

  return (
    <span className="baud-combo" ref={box}>
      <input
        className="input baud-input"
        data-testid="baud"
        title={translate('tb.baud')}
        value={text}
        disabled={disabled}
        onChange={(e) => {
          setText(e.target.value);
          const n = parseBaud(e.target.value);
          if (n !== null) connectionStore.setConfig({ baud: n });
        }}
      />
      <button
        type="button"
        className="icon-btn baud-toggle"
        title={pick('常用波特率', 'Common baud rates')}
        disabled={disabled}
        onClick={() => setOpen((o) => !o)}
      >
        ▾
      </button>
      {open && (
        <div className="baud-menu" role="menu">
          {BAUD_RATES.map((b) => (
            <div
              key={b}
              role="menuitem"
              className={`baud-item${b === config.baud ? ' on' : ''}`}
              onClick={() => {
                connectionStore.setConfig({ baud: b });
                setText(String(b));
                setOpen(false);
              }}
            >
              <span className="baud-mark">{b === config.baud ? '✓' : ''}</span>
              {b}
            </div>
          ))}
        </div>
      )}
    </span>
  );
}

/**
 * The port box: a device path as typed (pseudo-terminals and links to them are listed by no
 * system), or a port picked from the list of found ports, which typing leaves as it is.
 */
function SerialPortBox({ disabled, onEnter }: { disabled: boolean; onEnter: () => void }) {
  const { config, ports } = useConnection();
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLSpanElement>(null);
  useOutsidePress(open, box, () => setOpen(false));
  const shown = open && !disabled;

  return (
    <span className="baud-combo port-combo" ref={box}>
      <input
        className="input tb-port"
        data-testid="port"
        aria-label={translate('tb.port')}
        title={translate('tb.portTip')}
        placeholder={translate('tb.portPlaceholder')}
        spellCheck={false}
        autoComplete="off"
        value={config.port}
        disabled={disabled}
        onChange={(e) => connectionStore.setConfig({ port: e.target.value })}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            setOpen(false);
            onEnter();
          } else if (e.key === 'Escape') setOpen(false);
          else if (e.key === 'ArrowDown') setOpen(true);
        }}
      />
      <button
        type="button"
        className="icon-btn baud-toggle"
        data-testid="port-toggle"
        title={translate('tb.portList')}
        disabled={disabled}
        onClick={() => setOpen((o) => !o)}
      >
        ▾
      </button>
      {shown && (
        <div className="baud-menu port-menu" role="menu" data-testid="port-menu">
          {ports.length === 0 && <div className="port-none">{translate('tb.portNone')}</div>}
          {ports.map((p) => (
            <div
              key={p.name}
              role="menuitem"
              className={`baud-item${p.name === config.port ? ' on' : ''}`}
              onClick={() => {
                connectionStore.setConfig({ port: p.name });
                setOpen(false);
              }}
            >
              <span className="baud-mark">{p.name === config.port ? '✓' : ''}</span>
              {p.name} — {portDescription(p.friendly)}
            </div>
          ))}
        </div>
      )}
    </span>
  );
}

export function SerialToolbar() {
  useLocale();
  const s = useConnection();
  const { config, status, heldSend } = s;
  const locked = status !== 'disconnected';
  const label = status === 'connected' ? 'tb.disconnect' : status === 'reconnecting' ? 'tb.reconnecting' : 'tb.connect';
  const tip = status === 'connected' ? 'tb.clickDisconnect' : status === 'reconnecting' ? 'tb.serialReconnecting' : 'tb.openSerial';
  const cuts = status === 'connected' && heldSend !== null;

  const onConnect = () => {
    if (status === 'disconnected') {
      if (!connectionStore.getSnapshot().config.port.trim()) {
        connectionStore.setError(translate('tb.selectPortFirst'));
        return;
      }
      connectionStore.openPort().catch(ignore);
    } else {
      connectionStore.closePort().catch((e) => console.error('close_port', e));
    }
  };

  return (
    <div className="conn-toolbar" data-testid="serial-toolbar">
      <button
        type="button"
        className={`btn connect-btn ${status}`}
        data-testid="connect"
        title={cuts ? translate('tb.disconnectCutsTip', { left: heldSend.left }) : translate(tip)}
        onClick={onConnect}
      >
        <span className={`dot ${status}`} />
        {translate(cuts ? 'tb.disconnectCuts' : label)}
      </button>
      <SerialPortBox disabled={locked} onEnter={() => status === 'disconnected' && onConnect()} />
      <BaudField disabled={locked} />
      <ChoiceSelect
        testId="data-bits"
        title={translate('tb.dataBits')}
        value={config.dataBits}
        choices={[
          [7, '7'],
          [8, '8'],
        ]}
        disabled={locked}
        onPick={(dataBits) => connectionStore.setConfig({ dataBits })}
      />
      <ChoiceSelect<Parity>
        testId="parity"
        title={translate('tb.parity')}
        value={config.parity}
        choices={[
          ['none', translate('tb.parityNone')],
          ['even', translate('tb.parityEven')],
          ['odd', translate('tb.parityOdd')],
        ]}
        disabled={locked}
        onPick={(parity) => connectionStore.setConfig({ parity })}
      />
      <ChoiceSelect
        testId="stop-bits"
        title={translate('tb.stopBits')}
        value={config.stopBits}
        choices={[
          [1, '1'],
          [2, '2'],
        ]}
        disabled={locked}
        onPick={(stopBits) => connectionStore.setConfig({ stopBits })}
      />
    </div>
  );
}

/** A port number typed as text; the store holds the number (0 for no number). */
function PortField(props: { value: number; title: string; testId: string; disabled: boolean; onNumber: (n: number) => void }) {
  const [text, setText] = useState(String(props.value));
  useEffect(() => {
    setText((t) => (parsePortText(t) === props.value ? t : String(props.value)));
  }, [props.value]);
  return (
    <input
      className="input tb-num"
      data-testid={props.testId}
      title={props.title}
      placeholder={props.title}
      value={text}
      disabled={props.disabled}
      onChange={(e) => {
        setText(e.target.value);
        props.onNumber(parsePortText(e.target.value));
      }}
    />
  );
}

export interface ListenChoice {
  ip: string;
  note: string;
}

/** The listen-address entries of the TCP server, in menu order. */
export function listenChoices(localAddrs: { name: string; ip: string }[], current: string): ListenChoice[] {
  const out: ListenChoice[] = [
    { ip: '0.0.0.0', note: pick('所有地址都将开启侦听', 'listen on all addresses') },
    { ip: '127.0.0.1', note: pick('本地回环地址', 'loopback only') },
  ];
  for (const a of localAddrs) out.push({ ip: a.ip, note: a.name });
  if (current && !out.some((c) => c.ip === current)) out.push({ ip: current, note: pick('自定义', 'custom') });
  return out;
}

export function NetToolbar({ kind }: { kind: Exclude<Iface, 'serial'> }) {
  useLocale();
  const { status, net, portName, localAddrs, heldSend } = useConnection();
  const busy = status === 'connected' || status === 'reconnecting';
  const cuts = busy && heldSend !== null;
  const key = cuts ? 'tb.disconnectCuts' : busy ? 'tb.disconnect' : 'tb.connect';
  const onClick = () => {
    if (busy) connectionStore.closePort().catch((e) => console.error('close_net', e));
    else connectionStore.openPort().catch(ignore);
  };
  return (
    <div className="conn-toolbar" data-testid="net-toolbar">
      <button
        type="button"
        className={`btn${busy ? ' warn' : ''}`}
        data-testid="connect"
        title={cuts ? translate('tb.disconnectCutsTip', { left: heldSend.left }) : translate(key)}
        onClick={onClick}
      >
        <span className={`dot ${status === 'connected' ? 'connected' : 'disconnected'}`} />
        {translate(key)}
      </button>
      {(kind === 'tcp-client' || kind === 'udp') && (
        <>
          <input
            className="input tb-host"
            data-testid="remote-host"
            title={translate('tb.remoteHost')}
            placeholder={translate('tb.remoteHost')}
            value={net.remoteHost}
            disabled={busy}
            onChange={(e) => connectionStore.setNet({ remoteHost: e.target.value })}
          />
          <PortField
            value={net.remotePort}
            title={translate('tb.remotePort')}
            testId="remote-port"
            disabled={busy}
            onNumber={(n) => connectionStore.setNet({ remotePort: n })}
          />
        </>
      )}
      {kind === 'tcp-server' && (
        <select
          className="input tb-host"
          data-testid="local-host"
          title={pick(
            '服务端监听地址：0.0.0.0 接受所有网卡连接，指定网卡则只接受发往该地址的连接',
            'Listen address: 0.0.0.0 accepts connections on all NICs; a specific address only accepts connections sent to it',
          )}
          value={net.localHost}
          disabled={busy}
          onChange={(e) => connectionStore.setNet({ localHost: e.target.value })}
        >
          {listenChoices(localAddrs, net.localHost).map((c) => (
            <option key={c.ip} value={c.ip}>
              {c.ip} ({c.note})
            </option>
          ))}
        </select>
      )}
      {(kind === 'tcp-server' || kind === 'udp') && (
        <PortField
          value={net.localPort}
          title={translate(kind === 'tcp-server' ? 'tb.localPort' : 'tb.localPortUdp')}
          testId="local-port"
          disabled={busy}
          onNumber={(n) => connectionStore.setNet({ localPort: n })}
        />
      )}
      <span className="hint" data-testid="net-kind">
        {IFACE_LABELS[kind]}
        {busy && portName ? ` · ${portName}` : ''}
      </span>
    </div>
  );
}

export function InterfaceMenu() {
  useLocale();
  const { iface, status } = useConnection();
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useOutsidePress(open, box, () => setOpen(false));
  const heading = translate('iface.title');

  const choose = (next: Iface) => {
    setOpen(false);
    if (next === iface) return;
    const s = connectionStore.getSnapshot().status;
    // the close goes out while the old interface is still current, so it names the old link
    if (s === 'connected' || s === 'reconnecting') connectionStore.closePort().catch((e) => console.error('close before switching', e));
    connectionStore.setIface(next);
  };

  return (
    <div className="iface-menu" ref={box} data-nodrag>
      <button type="button" className="tb-btn iface-btn" data-testid="iface-menu" title="数据接口" onClick={() => setOpen((o) => !o)}>
        <span className={`dot ${status === 'connected' ? 'connected' : ''}`} />
        <span className="iface-name">{IFACE_LABELS[iface]}</span>
        <span className="iface-chevron">▾</span>
      </button>
      {open && (
        <div className="iface-pop" role="menu">
          <div className="iface-head">{heading}</div>
          {IFACES.map((i) => (
            <div
              key={i}
              role="menuitem"
              data-iface={i}
              className={`iface-item${i === iface ? ' on' : ''}`}
              title={`${heading}：${IFACE_LABELS[i]}`}
              onClick={() => choose(i)}
            >
              <span className="iface-mark">{i === iface ? '✓' : ''}</span>
              {IFACE_LABELS[i]}
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

/** The connection toolbar of the chosen interface; the root places it in its toolbar row. */
export function Toolbar() {
  const { iface } = useConnection();
  return iface === 'serial' ? <SerialToolbar /> : <NetToolbar kind={iface} />;
}
