// The selection menu of the hex view: the selected range and its head as a title, the AI
// scenes on it, a new template from it as a header, "define as field" through two flyouts
// (template, then field kind, each checked by defineFieldPlan), and copying as hex or ASCII.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { invokeAiScene } from '../../shell/common/assistantRequests';
import { FlyoutMenu } from '../../shell/ui/FlyoutMenu';
import { randomId } from '../../shell/uuid';
import { asciiOf, defineFieldPlan, HEADER_MAX, hexPairs, SUBMENU_CLOSE_MS, type FieldKind, type FrameSpan } from './hexModel';
import { addField } from '../templates/templateUpdates';
import { createTemplateFromHeader } from '../templates/templateFactories';
import type { FrameTemplate } from '../templates/ruleModel';
import type { HexSelection } from './hexSelection';
import { pageZoom } from './pageZoom';

/** where the menu opens, in unzoomed pixels of the window */
export interface MenuPlace {
  x: number;
  y: number;
}

const FIELD_KINDS: readonly { kind: FieldKind; label: string }[] = [
  { kind: 'length', label: '长度字段' },
  { kind: 'checksum', label: '校验字段' },
  { kind: 'data', label: '数据字段' },
];

function MenuItem(props: {
  children: ReactNode;
  title?: string;
  disabled?: boolean;
  onClick?: () => void;
  onMouseEnter?: (e: React.MouseEvent<HTMLDivElement>) => void;
  right?: ReactNode;
  itemRef?: (el: HTMLDivElement | null) => void;
}) {
  return (
    <div
      ref={props.itemRef}
      className={`ctx-item${props.disabled ? ' disabled' : ''}`}
      title={props.title}
      role="menuitem"
      aria-disabled={props.disabled || undefined}
      onMouseEnter={props.onMouseEnter}
      onClick={(e) => {
        e.stopPropagation();
        if (!props.disabled) props.onClick?.();
      }}
    >
      <span className="ctx-label">{props.children}</span>
      {props.right !== undefined && <span className="ctx-right">{props.right}</span>}
    </div>
  );
}

export function HexSelectionMenu(props: {
  at: MenuPlace;
  sel: HexSelection;
  templates: readonly FrameTemplate[];
  spanAt: (off: number) => FrameSpan | null;
  onClose: () => void;
}) {
  const { sel, onClose } = props;
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ left: props.at.x, top: props.at.y });
  const [tplOpen, setTplOpen] = useState(false);
  const [tplAnchor, setTplAnchor] = useState<HTMLDivElement | null>(null);
  const [fieldTpl, setFieldTpl] = useState<{ id: string; el: HTMLElement } | null>(null);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const n = sel.end - sel.start + 1;
  const hex = hexPairs(sel.bytes);
  const zf = pageZoom();

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const winW = window.innerWidth / zf;
    const winH = window.innerHeight / zf;
    let left = Math.min(props.at.x, winW - 8 - el.offsetWidth);
    left = Math.max(8, left);
    let top = props.at.y;
    if (top + el.offsetHeight > winH - 8) top = Math.max(8, winH - 8 - el.offsetHeight);
    setPos({ left, top });
  }, [props.at.x, props.at.y, zf]);

  useEffect(() => {
    const away = (e: MouseEvent) => {
      const t = e.target as Node | null;
      if (t && (ref.current?.contains(t) || (t as Element).closest?.('.ctx-flyout'))) return;
      onClose();
    };
    window.addEventListener('mousedown', away);
    return () => {
      window.removeEventListener('mousedown', away);
      if (closeTimer.current) clearTimeout(closeTimer.current);
    };
  }, [onClose]);

  const arm = () => {
    if (closeTimer.current) clearTimeout(closeTimer.current);
    closeTimer.current = setTimeout(() => {
      setTplOpen(false);
      setFieldTpl(null);
    }, SUBMENU_CLOSE_MS);
  };
  const disarm = () => {
    if (closeTimer.current) clearTimeout(closeTimer.current);
    closeTimer.current = null;
  };

  const act = (fn: () => void) => () => {
    fn();
    onClose();
  };
  const copy = (text: string) => void navigator.clipboard?.writeText(text).catch(() => undefined);
  const head = hexPairs(sel.bytes, 12) + (n > 12 ? ' …' : '');
  const span = props.spanAt(sel.start);
  const fieldT = fieldTpl ? (props.templates.find((t) => t.id === fieldTpl.id) ?? null) : null;

  return (
    <>
      <div
        ref={ref}
        className="ctx-menu hx-menu"
        data-testid="hex-menu"
        style={{ left: pos.left, top: pos.top }}
        onMouseEnter={disarm}
        onMouseLeave={arm}
        onContextMenu={(e) => e.preventDefault()}
      >
        <div className="ctx-title">
          选区 0x{sel.start.toString(16)} ~ 0x{sel.end.toString(16)} · {n} 字节 · {head}
        </div>
        <MenuItem
          title="AI 分析选中字节流，推断帧结构（帧头/长度/字段/校验）并生成候选模板"
          onClick={act(() => invokeAiScene('protocol', { hex }))}
        >
          AI 识别协议
        </MenuItem>
        <MenuItem title="按当前模板逐字节解释这段选区的含义" onClick={act(() => invokeAiScene('explainBytes', { hex }))}>
          AI 解释这段字节
        </MenuItem>
        <MenuItem
          disabled={n > HEADER_MAX}
          title={
            n > HEADER_MAX ? '帧头最多 8 字节' : '以选区字节为帧头新建模板：帧长 = 帧头 + 8、默认 sum8 校验；创建后默认停用，配置好再启用'
          }
          onClick={act(() => createTemplateFromHeader(sel.bytes))}
        >
          新建模板（帧头 = 选区字节）
        </MenuItem>
        <MenuItem
          itemRef={setTplAnchor}
          onMouseEnter={() => {
            disarm();
            setTplOpen(true);
          }}
          onClick={() => setTplOpen((o) => !o)}
          right="▸"
        >
          定义为字段
        </MenuItem>
        <div className="ctx-group">复制</div>
        <MenuItem onClick={act(() => copy(hex))}>复制为 Hex</MenuItem>
        <MenuItem onClick={act(() => copy(Array.from(sel.bytes, asciiOf).join('')))}>复制为 ASCII</MenuItem>
      </div>
      {tplOpen && tplAnchor && (
        <FlyoutMenu anchor={tplAnchor} zoom={zf} minWidth={170} onArm={arm} onDisarm={disarm}>
          {props.templates.length === 0 ? (
            <div className="ctx-item disabled">暂无模板（帧画布「＋ 新建」创建）</div>
          ) : (
            props.templates.map((t) => (
              <div
                key={t.id}
                className="ctx-item"
                data-testid="hex-menu-tpl"
                onMouseEnter={(e) => setFieldTpl({ id: t.id, el: e.currentTarget })}
              >
                <span className="hx-dot" style={{ background: t.color }} />
                <span className="ctx-label">{t.name}</span>
                <span className="ctx-right">▸</span>
              </div>
            ))
          )}
        </FlyoutMenu>
      )}
      {tplOpen && fieldTpl && fieldT && (
        <FlyoutMenu anchor={fieldTpl.el} zoom={zf} minWidth={190} onArm={arm} onDisarm={disarm}>
          {FIELD_KINDS.map(({ kind, label }) => {
            const plan = defineFieldPlan(fieldT, kind, span, sel.start, n);
            return (
              <MenuItem
                key={kind}
                disabled={!plan.ok}
                title={plan.ok ? `帧内偏移 ${plan.rel}` : plan.reason}
                right={plan.ok ? `偏移 ${plan.rel}` : plan.reason}
                onClick={act(() => {
                  if (plan.ok) addField(fieldT.id, { id: randomId(), ...plan.field });
                })}
              >
                {label}
              </MenuItem>
            );
          })}
        </FlyoutMenu>
      )}
    </>
  );
}
