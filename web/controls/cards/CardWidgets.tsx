// The card widgets: the common frame (move, menu, rename, command drop, resize
// handle) and the body of each card type. Widgets keep display state only and
// report what the user does; the panel decides what a report leads to.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { pick } from '../../shell/i18n';
import { getVariable, useVariables } from '../../views/templates/variables';
import { beep } from '../beep';
import type { DrawnRect } from './canvasGeometry';
import type { ScriptSet, TriggerValues } from './cardActions';
import { dropPending, newThrottle, throttleSend } from './sendThrottle';
import type { Card, GroupChild } from './cardModel';
import { WidgetFrameHost } from '../../shell/embeds/WidgetFrameHost';
import {
  DIRECTION_LABELS,
  displayDiameter,
  evalCondition,
  formatCardValue,
  ignoredKeyEvent,
  isTextEntryTarget,
  joystickPosition,
  keyDisplayName,
  normalizeKeyName,
  snapSliderValue,
} from './cardWidgetLogic';

export const CMD_DRAG_TYPE = 'text/vs-cmd';
export const WIDGET_DRAG_TYPE = 'text/vs-widget';

export interface DroppedCommand {
  template?: string;
  sendMode?: string;
  script?: string;
  scriptEnabled?: boolean;
  name?: string;
}

export interface ShellProps {
  card: Card;
  rect: DrawnRect;
  renaming: boolean;
  resizable: boolean;
  dragging?: boolean;
  onMenu: (card: Card, x: number, y: number) => void;
  onDragStart: (e: React.MouseEvent, card: Card) => void;
  onResizeStart: (e: React.MouseEvent, card: Card) => void;
  onRenameCommit: (text: string) => void;
  onRenameCancel: () => void;
  onDropTemplate: (card: Card, command: DroppedCommand) => void;
}

export interface WidgetProps extends ShellProps {
  initial?: number;
  /** What scripts set on cards (setControl): the widget shows its own card's values. */
  scriptSets?: (listener: (set: ScriptSet) => void) => () => void;
  onValue?: (card: Card, v: number) => void;
  onRelease?: (card: Card, v: number) => void;
  /** The slider's value snapped to a new range: the one to send from now on, sent by nothing. */
  onHold?: (card: Card, v: number) => void;
  onSend?: (card: Card, values: TriggerValues) => void;
  onChildSend?: (card: Card, child: GroupChild, values: TriggerValues) => void;
}

/** Only the primary button operates a card's controls: a context-menu press opens the menu and nothing else. */
const isPrimaryPress = (e: React.PointerEvent) => e.button === 0;

/** Presses on a card's own controls never start a move of the card. */
const CONTROL_SELECTOR = 'input,button,select,textarea,iframe,[data-card-control]';

const scriptMark = (card: Card) => (card.useScript ? ' ⚡' : '');

function RenameField(props: { name: string; onCommit: (t: string) => void; onCancel: () => void }) {
  const done = useRef(false);
  return (
    <input
      className="card-rename"
      data-testid="card-rename"
      autoFocus
      defaultValue={props.name}
      onMouseDown={(e) => e.stopPropagation()}
      onKeyDown={(e) => {
        if (e.key === 'Enter') {
          done.current = true;
          props.onCommit(e.currentTarget.value);
        } else if (e.key === 'Escape') {
          done.current = true;
          props.onCancel();
        }
      }}
      onBlur={(e) => {
        if (!done.current) props.onCommit(e.currentTarget.value);
      }}
    />
  );
}

export function CardShell(props: ShellProps & { children: ReactNode }) {
  const { card, rect } = props;
  const continuous = card.type === 'slider' && card.sendTrigger === 'continuous';
  return (
    <div
      className={`control-card card-${card.type}${continuous ? ' card-continuous' : ''}${props.dragging ? ' card-drag-source' : ''}`}
      data-card-id={card.id}
      data-card-type={card.type}
      data-testid="control-card"
      style={{ left: rect.left, top: rect.top, width: rect.width, height: rect.height }}
      onMouseDown={(e) => {
        if ((e.target as HTMLElement).closest(CONTROL_SELECTOR)) return;
        props.onDragStart(e, card);
      }}
      onContextMenu={(e) => {
        e.preventDefault();
        e.stopPropagation();
        props.onMenu(card, e.clientX, e.clientY);
      }}
      onDragOver={(e) => {
        if (!e.dataTransfer.types.includes(CMD_DRAG_TYPE)) return;
        e.preventDefault();
        e.stopPropagation();
      }}
      onDrop={(e) => {
        if (!e.dataTransfer.types.includes(CMD_DRAG_TYPE)) return;
        e.preventDefault();
        e.stopPropagation();
        try {
          const cmd = JSON.parse(e.dataTransfer.getData(CMD_DRAG_TYPE));
          if (cmd && typeof cmd === 'object') props.onDropTemplate(card, cmd as DroppedCommand);
        } catch {
          // an unreadable drag is ignored
        }
      }}
    >
      <div className="card-body">{props.children}</div>
      {props.renaming && <RenameField name={card.name} onCommit={props.onRenameCommit} onCancel={props.onRenameCancel} />}
      {props.resizable && (
        <div
          className="card-resize"
          data-testid="card-resize"
          title={pick('拖拽调整卡片大小', 'Drag to resize the card')}
          onMouseDown={(e) => {
            e.stopPropagation();
            props.onResizeStart(e, card);
          }}
        />
      )}
    </div>
  );
}

/** Calls `show` with the values a script set on this card. */
function useScriptSets(props: WidgetProps, show: (values: TriggerValues) => void): void {
  const showRef = useRef(show);
  showRef.current = show;
  const { scriptSets } = props;
  const cardId = props.card.id;
  useEffect(() => {
    if (!scriptSets) return;
    return scriptSets((set) => {
      if (set.cardId === cardId) showRef.current(set.values);
    });
  }, [scriptSets, cardId]);
}

function CardName(props: { card: Card; suffix?: string }) {
  return (
    <div className="card-name" title={pick('右键更多操作', 'Right-click for more')}>
      {props.card.name}
      {scriptMark(props.card)}
      {props.suffix}
    </div>
  );
}

function SliderCard(props: WidgetProps) {
  const { card } = props;
  const min = Number(card.min ?? 0);
  const max = Number(card.max ?? 100);
  const step = Number(card.step ?? 1);
  // The value the card sends is the one it shows: the panel's current value as it
  // stands (a script may have set it off the grid or out of range); the range
  // control puts its thumb at the nearest place it has.
  const [value, setValue] = useState(() => props.initial ?? min);
  const valueRef = useRef(value);
  const numRef = useRef<HTMLInputElement>(null);
  const show = (v: number, field: 'always' | 'unless-focused') => {
    valueRef.current = v;
    setValue(v);
    if (numRef.current && (field === 'always' || document.activeElement !== numRef.current)) numRef.current.value = String(v);
  };
  const snap = (v: number, report: 'value' | 'release' | 'hold') => {
    const s = snapSliderValue(v, min, max, step);
    show(s, 'unless-focused');
    if (report === 'value') props.onValue?.(card, s);
    else if (report === 'release') props.onRelease?.(card, s);
    else props.onHold?.(card, s);
  };
  const range = useRef({ min, max, step });
  useEffect(() => {
    const was = range.current;
    if (was.min === min && was.max === max && was.step === step) return;
    range.current = { min, max, step };
    // a new range snaps the value, and the panel takes it as the one to send
    snap(valueRef.current, 'hold');
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the value is snapped again only when the range changes
  }, [min, max, step]);
  // a script's value is sent as it stands (not snapped to the range), so it is shown so too
  useScriptSets(props, (values) => {
    const v = Number(values.value);
    if (Number.isFinite(v)) show(v, 'always');
  });
  const release = () => {
    if (card.sendTrigger === 'onRelease') props.onRelease?.(card, valueRef.current);
  };
  const nudge = (d: number) => snap(valueRef.current + d * step, card.sendTrigger === 'continuous' ? 'value' : 'release');
  return (
    <CardShell {...props}>
      <div className="slider-value" data-testid="slider-value">
        {formatCardValue(value)}
      </div>
      <input
        type="range"
        className="slider-range"
        data-testid="slider-range"
        min={min}
        max={max}
        step={step}
        value={value}
        onChange={(e) => snap(Number(e.target.value), 'value')}
        onPointerUp={release}
        onKeyUp={release}
      />
      <div className="slider-foot">
        <CardName card={card} />
        <input
          ref={numRef}
          type="number"
          className="slider-number"
          min={min}
          max={max}
          step={step}
          defaultValue={value}
          onChange={(e) => {
            const n = Number(e.target.value);
            if (e.target.value.trim() !== '' && Number.isFinite(n)) snap(n, 'value');
          }}
          onKeyDown={(e) => {
            if (e.key !== 'Enter') return;
            show(valueRef.current, 'always');
            release();
          }}
          // a typed number off the grid gives way to the snapped one the card sends
          onBlur={() => show(valueRef.current, 'always')}
        />
        <button type="button" className="slider-nudge" onClick={() => nudge(1)}>
          ▲
        </button>
        <button type="button" className="slider-nudge" onClick={() => nudge(-1)}>
          ▼
        </button>
      </div>
    </CardShell>
  );
}

function ButtonCard(props: WidgetProps) {
  const { card } = props;
  const timer = useRef<ReturnType<typeof setInterval> | undefined>(undefined);
  const cardRef = useRef(card);
  cardRef.current = card;
  const stop = () => {
    if (timer.current !== undefined) clearInterval(timer.current);
    timer.current = undefined;
  };
  useEffect(() => stop, []);
  return (
    <CardShell {...props}>
      <button
        type="button"
        className="card-button"
        data-testid="card-button"
        onPointerDown={(e) => {
          if (!isPrimaryPress(e)) return;
          props.onSend?.(card, {});
          stop();
          if (card.holdRepeat) {
            const every = Math.max(50, Number(card.minIntervalMs ?? 0) || 0);
            timer.current = setInterval(() => props.onSend?.(cardRef.current, {}), every);
          }
        }}
        onPointerUp={stop}
        onPointerLeave={stop}
      >
        {card.name}
        {scriptMark(card)}
      </button>
    </CardShell>
  );
}

function SwitchCard(props: WidgetProps) {
  const { card } = props;
  const positions = card.positions === 3 ? 3 : 2;
  const [shown, setShown] = useState(card.state ?? 0);
  useEffect(() => {
    setShown(card.state ?? 0);
  }, [card.state]);
  return (
    <CardShell {...props}>
      <div className="switch-row" data-card-control>
        {Array.from({ length: positions }, (_, i) => (
          <button
            type="button"
            key={i}
            className={`switch-seg${i === shown ? ' on' : ''}`}
            data-testid="switch-seg"
            onClick={() => {
              if (i === shown) return;
              setShown(i);
              props.onSend?.(card, { state: i, label: card.labels?.[i] ?? '' });
            }}
          >
            {card.labels?.[i] || String(i + 1)}
          </button>
        ))}
      </div>
      <CardName card={card} />
    </CardShell>
  );
}

const varSuffix = (card: Card) => (card.varName ? ` · ${card.varName}` : '');

function useCondition(card: Card): boolean {
  useVariables();
  return evalCondition(card.op, card.value, card.strValue, card.varName ? getVariable(card.varName) : undefined);
}

function LedCard(props: WidgetProps) {
  const { card } = props;
  const on = useCondition(card);
  const d = displayDiameter(props.rect.width, props.rect.height);
  const color = card.onColor || '#3fb950';
  return (
    <CardShell {...props}>
      <div
        className={`led-dot${on ? ' on' : ''}`}
        data-testid="led-dot"
        data-on={on ? '1' : '0'}
        style={{ width: d, height: d, ...(on ? { background: color, boxShadow: `0 0 14px ${color}`, borderColor: color } : {}) }}
      />
      <CardName card={{ ...card, useScript: false }} suffix={varSuffix(card)} />
    </CardShell>
  );
}

function BuzzerCard(props: WidgetProps) {
  const { card } = props;
  const on = useCondition(card);
  const prev = useRef(false);
  const freq = Number(card.freq ?? 2000);
  const ms = Number(card.durationMs ?? 200);
  const gain = (Number(card.volume ?? 50) / 100) * 0.3;
  useEffect(() => {
    if (on && !prev.current) beep(freq, ms, gain);
    prev.current = on;
    // eslint-disable-next-line react-hooks/exhaustive-deps -- only the edge beeps; setting changes while on do not
  }, [on]);
  useEffect(() => {
    if (!on || !card.repeat) return;
    const gap = Math.max(30, card.gapMs ?? 300);
    const t = setInterval(() => beep(freq, ms, gain), ms + gap);
    return () => clearInterval(t);
  }, [on, card.repeat, freq, ms, gain, card.gapMs]);
  const d = displayDiameter(props.rect.width, props.rect.height);
  const color = on ? card.onColor || '#f0883e' : 'var(--border, #8884)';
  return (
    <CardShell {...props}>
      <svg
        width={d}
        height={d}
        viewBox="0 0 24 24"
        data-testid="buzzer-bell"
        data-on={on ? '1' : '0'}
        style={on ? { filter: `drop-shadow(0 0 8px ${color})` } : undefined}
      >
        <path d="M6 17h12l-1.5-2V10a4.5 4.5 0 0 0-9 0v5z M10 19a2 2 0 0 0 4 0" fill="none" stroke={color} strokeWidth="1.5" />
        {on && <path d="M3.5 9a7 7 0 0 1 1.5-4 M20.5 9a7 7 0 0 0-1.5-4" fill="none" stroke={color} strokeWidth="1.3" />}
      </svg>
      <CardName card={{ ...card, useScript: false }} suffix={varSuffix(card)} />
    </CardShell>
  );
}

function monitorText(v: unknown, decimals: number): string {
  if (v === undefined || v === null) return '--';
  if (typeof v === 'number') return v.toFixed(Math.min(8, Math.max(0, Math.round(decimals) || 0)));
  return String(v);
}

function MonitorCard(props: WidgetProps) {
  const { card } = props;
  useVariables();
  const v = card.varName ? getVariable(card.varName) : undefined;
  return (
    <CardShell {...props}>
      <div className="monitor-value" data-testid="monitor-value">
        {monitorText(v, card.decimals ?? 2)}
        {card.unit && <span className="monitor-unit">{card.unit}</span>}
      </div>
      <CardName card={{ ...card, useScript: false }} />
    </CardShell>
  );
}

function JoystickCard(props: WidgetProps) {
  const { card } = props;
  const bodyRef = useRef<HTMLDivElement>(null);
  const padRef = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState(118);
  const [knob, setKnob] = useState({ x: 0, y: 0 });
  const st = useRef({ active: false, throttle: newThrottle<{ x: number; y: number }>() });
  const cardRef = useRef(card);
  cardRef.current = card;
  // the window's move listener is bound once: it reaches the current handler through this ref
  const onSendRef = useRef(props.onSend);
  onSendRef.current = props.onSend;
  const send = (v: { x: number; y: number }) => onSendRef.current?.(cardRef.current, v);
  useLayoutEffect(() => {
    const el = bodyRef.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(() => {
      const r = el.getBoundingClientRect();
      setSize(Math.floor(Math.max(56, Math.min(r.width - 16, r.height - 34))));
    });
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  const handle = (clientX: number, clientY: number) => {
    const pad = padRef.current;
    if (!pad) return;
    const r = pad.getBoundingClientRect();
    const p = joystickPosition(
      clientX - (r.left + r.width / 2),
      clientY - (r.top + r.height / 2),
      r.width,
      r.height,
      Number(cardRef.current.range ?? 100),
    );
    const R = r.width / 2 - 18;
    setKnob({ x: p.nx * R, y: p.ny * R });
    throttleSend(st.current.throttle, { x: p.x, y: p.y }, Number(cardRef.current.minIntervalMs ?? 50), Date.now, send);
  };
  useEffect(() => {
    const gesture = st.current;
    const move = (e: PointerEvent) => {
      if (gesture.active) handle(e.clientX, e.clientY);
    };
    window.addEventListener('pointermove', move);
    return () => {
      window.removeEventListener('pointermove', move);
      dropPending(gesture.throttle);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- handle reaches the card and onSend through refs: bound once
  }, []);
  const release = (e: React.PointerEvent) => {
    e.currentTarget.releasePointerCapture?.(e.pointerId);
    const s = st.current;
    if (!s.active) return;
    s.active = false;
    if (!cardRef.current.springBack) return;
    setKnob({ x: 0, y: 0 });
    dropPending(s.throttle);
    send({ x: 0, y: 0 });
  };
  return (
    <CardShell {...props}>
      <div className="joystick-body" ref={bodyRef}>
        <div
          ref={padRef}
          className="joystick-pad"
          data-card-control
          data-testid="joystick-pad"
          style={{ width: size, height: size }}
          onPointerDown={(e) => {
            if (!isPrimaryPress(e)) return;
            e.currentTarget.setPointerCapture?.(e.pointerId);
            st.current.active = true;
            handle(e.clientX, e.clientY);
          }}
          onPointerUp={release}
        >
          <div className="joystick-knob" style={{ transform: `translate(calc(-50% + ${knob.x}px), calc(-50% + ${knob.y}px))` }} />
        </div>
        <CardName card={card} />
      </div>
    </CardShell>
  );
}

/** Listens to the window's keys while mounted, with the card's current keys. */
function useWindowKeys(onKey: (e: KeyboardEvent, phase: 'press' | 'release') => void) {
  const ref = useRef(onKey);
  ref.current = onKey;
  useEffect(() => {
    const down = (e: KeyboardEvent) => {
      if (!ignoredKeyEvent(e)) ref.current(e, 'press');
    };
    const up = (e: KeyboardEvent) => {
      if (!isTextEntryTarget(e.target) && !e.ctrlKey && !e.metaKey && !e.altKey) ref.current(e, 'release');
    };
    window.addEventListener('keydown', down);
    window.addEventListener('keyup', up);
    return () => {
      window.removeEventListener('keydown', down);
      window.removeEventListener('keyup', up);
    };
  }, []);
}

const DEFAULT_KEYS = ['w', 's', 'a', 'd'];
const TRIANGLES = ['▲', '▼', '◀', '▶'];

function KeypadCard(props: WidgetProps) {
  const { card } = props;
  const [held, setHeld] = useState<boolean[]>([false, false, false, false]);
  const [badge, setBadge] = useState<{ n: number; text: string } | null>(null);
  const keys = card.keys ?? DEFAULT_KEYS;
  const label = (dir: number) => card.labels?.[dir] || DIRECTION_LABELS[dir];
  const mark = (dir: number, on: boolean) => setHeld((h) => h.map((v, i) => (i === dir ? on : v)));
  const report = (dir: number, phase: 'press' | 'release', key: string) =>
    props.onSend?.(card, { dir, dirName: label(dir), phase, key: keyDisplayName(key) });
  const showPress = (dir: number, key: string) => setBadge((b) => ({ n: (b?.n ?? 0) + 1, text: `${keyDisplayName(key)} ${label(dir)}` }));
  const press = (dir: number, key: string) => {
    mark(dir, true);
    showPress(dir, key);
    report(dir, 'press', key);
  };
  useScriptSets(props, (values) => {
    const dir = Number(values.dir);
    if (dir >= 0 && dir < 4) showPress(dir, keys[dir] ?? '');
  });
  useWindowKeys((e, phase) => {
    const dir = keys.findIndex((k) => normalizeKeyName(k) === normalizeKeyName(e.key));
    if (dir < 0) return;
    if (phase === 'press') {
      e.preventDefault();
      press(dir, e.key);
    } else {
      mark(dir, false);
      report(dir, 'release', e.key);
    }
  });
  const order = [0, 2, 3, 1];
  return (
    <CardShell {...props}>
      {badge && (
        <div className="key-badge" key={badge.n}>
          {badge.text}
        </div>
      )}
      <div className="keypad-cross">
        {order.map((dir) => (
          <button
            type="button"
            key={dir}
            className={`keypad-dir dir-${dir}${held[dir] ? ' held' : ''}`}
            data-testid={`keypad-dir-${dir}`}
            title={`${label(dir)}（${keyDisplayName(keys[dir] ?? '')}）`}
            onPointerDown={(e) => {
              if (isPrimaryPress(e)) press(dir, keys[dir] ?? '');
            }}
            onPointerUp={() => {
              if (!held[dir]) return;
              mark(dir, false);
              report(dir, 'release', keys[dir] ?? '');
            }}
            onPointerLeave={() => mark(dir, false)}
          >
            {TRIANGLES[dir]}
          </button>
        ))}
      </div>
      <CardName card={card} />
    </CardShell>
  );
}

function KeymonCard(props: WidgetProps) {
  const { card } = props;
  const [held, setHeld] = useState(false);
  const [badge, setBadge] = useState<number>(0);
  const key = card.key ?? ' ';
  useScriptSets(props, () => setBadge((n) => n + 1));
  useWindowKeys((e, phase) => {
    if (normalizeKeyName(e.key) !== normalizeKeyName(key)) return;
    if (phase === 'press') {
      e.preventDefault();
      setHeld(true);
      setBadge((n) => n + 1);
      props.onSend?.(card, { phase: 'press', key });
    } else {
      setHeld(false);
      props.onSend?.(card, { phase: 'release', key });
    }
  });
  const shown = keyDisplayName(key);
  return (
    <CardShell {...props}>
      {badge > 0 && (
        <div className="key-badge" key={badge}>
          {shown}
        </div>
      )}
      <button
        type="button"
        className={`keymon-key${held ? ' held' : ''}`}
        data-testid="keymon-key"
        data-held={held ? '1' : '0'}
        title={pick(`按下键盘 ${shown} 触发`, `Triggered by key ${shown}`)}
        onPointerDown={(e) => {
          if (!isPrimaryPress(e)) return;
          setHeld(true);
          props.onSend?.(card, { phase: 'press', key });
        }}
        onPointerUp={() => {
          if (!held) return;
          setHeld(false);
          props.onSend?.(card, { phase: 'release', key });
        }}
        onPointerLeave={() => setHeld(false)}
      >
        {shown}
      </button>
      <CardName card={card} />
    </CardShell>
  );
}

function GroupRow(props: { card: Card; child: GroupChild; onChildSend?: WidgetProps['onChildSend'] }) {
  const { card, child } = props;
  const [value, setValue] = useState(() => snapSliderValue(child.min + (child.max - child.min) / 2, child.min, child.max, child.step));
  const [on, setOn] = useState(false);
  const send = (values: TriggerValues) => props.onChildSend?.(card, child, values);
  switch (child.kind) {
    case 'slider':
      return (
        <div className="group-row" data-card-control>
          <span className="group-label">{child.label}</span>
          <input
            type="range"
            min={child.min}
            max={child.max}
            step={child.step}
            value={value}
            onChange={(e) => setValue(snapSliderValue(Number(e.target.value), child.min, child.max, child.step))}
            onPointerUp={() => send({ value })}
            onKeyUp={() => send({ value })}
          />
          <span className="group-value">{formatCardValue(value)}</span>
        </div>
      );
    case 'button':
      return (
        <div className="group-row" data-card-control>
          <button type="button" onClick={() => send({})}>
            {child.label}
          </button>
        </div>
      );
    case 'switch':
      return (
        <div className="group-row" data-card-control>
          <span className="group-label">{child.label}</span>
          <button
            type="button"
            className={`group-toggle${on ? ' on' : ''}`}
            onClick={() => {
              setOn(!on);
              send({ state: on ? 0 : 1 });
            }}
          >
            {on ? 'ON' : 'OFF'}
          </button>
        </div>
      );
    case 'monitor': {
      const v = getVariable(child.varName);
      return (
        <div className="group-row">
          <span className="group-label">{child.label}</span>
          <span className="group-value">
            {monitorText(v, 2)}
            {child.unit && ` ${child.unit}`}
          </span>
        </div>
      );
    }
    case 'led': {
      const lit = evalCondition(child.op, child.value, child.strValue, getVariable(child.varName));
      return (
        <div className="group-row">
          <span className="group-label">{child.label}</span>
          <span className="group-led" style={lit ? { background: child.onColor, boxShadow: `0 0 8px ${child.onColor}` } : undefined} />
        </div>
      );
    }
    default:
      return null;
  }
}

function GroupCard(props: WidgetProps) {
  const { card } = props;
  useVariables();
  return (
    <CardShell {...props}>
      <div className="group-head" title={pick('右键更多操作', 'Right-click for more')}>
        {card.name}
      </div>
      <div className="group-rows">
        {(card.children ?? []).map((c) => (
          <GroupRow key={c.id} card={card} child={c} onChildSend={props.onChildSend} />
        ))}
      </div>
    </CardShell>
  );
}

/** The document of a custom card: its HTML under a policy that allows no network connection. */
export function customCardDocument(html: string): string {
  const csp =
    "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data: blob:; font-src data:; connect-src 'none'; form-action 'none'";
  return `<!doctype html><html><head><meta charset="utf-8"><meta http-equiv="Content-Security-Policy" content="${csp}"></head><body>${html}</body></html>`;
}

function CustomCard(props: WidgetProps) {
  const { card } = props;
  const html = card.html ?? '';
  return (
    <CardShell {...props}>
      {html ? (
        <div className="custom-frame">
          <WidgetFrameHost widget={{ id: `card-${card.id}`, name: card.name, html: customCardDocument(html) }} testId="custom-frame" />
        </div>
      ) : (
        <div
          className="custom-empty"
          title={pick('让 AI 生成，或右键「设置」粘贴 HTML', 'Let AI generate it, or right-click Settings and paste HTML')}
        >
          <div>{pick('自定义卡片（空）', 'Custom card (empty)')}</div>
          <div className="custom-hint">
            {pick('在 AI 助手中描述想要的控件，type 选 custom', 'Describe the widget to the AI assistant with type=custom')}
          </div>
        </div>
      )}
    </CardShell>
  );
}

const WIDGETS: Record<string, (p: WidgetProps) => ReactNode> = {
  slider: SliderCard,
  button: ButtonCard,
  switch: SwitchCard,
  led: LedCard,
  buzzer: BuzzerCard,
  monitor: MonitorCard,
  joystick: JoystickCard,
  keypad: KeypadCard,
  keymon: KeymonCard,
  group: GroupCard,
  custom: CustomCard,
};

export function CardWidget(props: WidgetProps) {
  const W = WIDGETS[props.card.type];
  return W ? <W {...props} /> : null;
}
