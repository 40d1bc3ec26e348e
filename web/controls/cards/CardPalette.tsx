// The palette of card types, dragged onto the grid (or double-clicked) to create a card.
import { pick } from '../../shell/i18n';
import { CardIcon } from '../../shell/ui/icons';
import { WIDGET_DRAG_TYPE } from './CardWidgets';
import { addCard, getControls, type CardType } from './controlPages';

export const CARD_PALETTE: readonly { type: CardType; label: string }[] = [
  { type: 'slider', label: '滑条' },
  { type: 'button', label: '按钮' },
  { type: 'switch', label: '开关' },
  { type: 'led', label: 'LED 灯' },
  { type: 'buzzer', label: '蜂鸣器' },
  { type: 'monitor', label: '数值监视' },
  { type: 'joystick', label: '摇杆' },
  { type: 'keypad', label: '键盘遥控' },
  { type: 'keymon', label: '单键监控' },
  { type: 'group', label: '组合控件' },
  { type: 'custom', label: '自定义卡片' },
];

export function CardPalette() {
  return (
    <div className="control-palette" data-testid="control-palette">
      {CARD_PALETTE.map((p) => (
        <div
          key={p.type}
          className="palette-entry"
          data-testid={`palette-${p.type}`}
          draggable
          title={pick('拖到右侧画布创建', 'Drag onto the canvas to create')}
          onDragStart={(e) => {
            e.dataTransfer.setData(WIDGET_DRAG_TYPE, JSON.stringify({ type: p.type }));
            e.dataTransfer.effectAllowed = 'copy';
          }}
          onDoubleClick={() => addCard(getControls().activePageId, p.type)}
        >
          <span className="palette-icon">
            <CardIcon type={p.type} size={18} />
          </span>
          {p.label}
        </div>
      ))}
      <div className="palette-hint">
        {pick('拖控件到右侧画布创建', 'Drag a widget onto the canvas')}{' '}
        <span
          className="hint-mark"
          title="右键卡片「设置」可切换模板串 / 脚本模式，脚本内可用全部解析变量；键盘遥控与单键监控会全局监听键位（焦点在输入框时不触发）。"
        >
          ?
        </span>
      </div>
    </div>
  );
}
