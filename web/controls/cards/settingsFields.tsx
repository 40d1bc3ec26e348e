// Fields the card and command settings dialogs share: the key capture box, the
// script box with its API help, the variable choice, and the keypad's example script.
import { useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { pick } from '../../shell/i18n';
import { HelpHint } from '../../views/common/formHelpers';
import { listVariables } from '../../views/templates/variables';
import { keyDisplayName } from './cardWidgetLogic';

export const SCRIPT_API_HELP = {
  zh:
    '脚本 API：send(文本, mode?) 发送；beep(频率, 毫秒) 蜂鸣；delay_ms(毫秒) 延时；get(变量) 读取；set(变量, 值) 写入；' +
    'waitParse(字段, 毫秒?) 等待下一次解析；setControl(控件名, 值) 触发另一张卡片（按钮发送、开关换档、滑条取值、键盘遥控取方向）；' +
    'repeat(n, i => …) 重复；log(文本) 输出。完整脚本语法可用（for、while、if、function、Math 等）；' +
    '解析字段名可直接当变量使用（重名加 _1、_2）；模板支持格式化插值，如 {字段名:.2f}。',
  en:
    'Script API: send(text, mode?) sends; beep(freq, ms) beeps; delay_ms(ms) waits; get(name) reads; set(name, value) writes; ' +
    'waitParse(field, ms?) waits for the next parse; setControl(card name, value) triggers another card (a button sends, a switch changes position, ' +
    'a slider takes a value, a keypad takes a direction); repeat(n, i => …) repeats; log(text) prints. Full script syntax is available ' +
    '(for, while, if, function, Math and the rest); parsed field names work directly as variables (duplicates get _1, _2); ' +
    'templates support formatted interpolation such as {字段名:.2f}.',
} as const;

export const scriptApiHelp = (): string => pick(SCRIPT_API_HELP.zh, SCRIPT_API_HELP.en);

export const KEYPAD_SCRIPT_EXAMPLE = [
  '// dir: 0上 1下 2左 3右；phase: press/release',
  "if (dir === 0) await send('FWD:' + phase);",
  "else if (dir === 1) await send('BAK:' + phase);",
  "else if (dir === 2) await send('LFT:' + phase);",
  "else await send('RGT:' + phase);",
].join('\n');

/**
 * A read-only box showing a key; focused, it takes the next key press (kept
 * from the window's listeners) and commits its raw name; Escape leaves it as it was.
 */
export function KeyCaptureInput(props: { value: string; onCommit: (key: string) => void; testId?: string }) {
  const [capturing, setCapturing] = useState(false);
  return (
    <input
      readOnly
      className={`input key-capture${capturing ? ' capturing' : ''}`}
      data-testid={props.testId}
      value={capturing ? pick('按下任意键…', 'Press any key…') : keyDisplayName(props.value)}
      onFocus={() => setCapturing(true)}
      onBlur={() => setCapturing(false)}
      onKeyDown={(e) => {
        if (!capturing) return;
        e.preventDefault();
        e.stopPropagation();
        if (e.key !== 'Escape') props.onCommit(e.key);
        setCapturing(false);
        e.currentTarget.blur();
      }}
    />
  );
}

/** The hint with the API help mark over a script box whose every change is committed. */
export function ScriptField(props: { value: string; onCommit: (script: string) => void; hint: string; testId?: string }) {
  return (
    <div className="script-field">
      <div className="script-field-hint">
        {props.hint} <HelpHint text={scriptApiHelp()} />
      </div>
      <textarea
        className="input script-area"
        rows={8}
        spellCheck={false}
        data-testid={props.testId}
        value={props.value}
        onChange={(e) => props.onCommit(e.target.value)}
      />
    </div>
  );
}

/** A choice of one variable by name; the first entry stands for none. */
export function VariableSelect(props: { value: string; onCommit: (name: string) => void; testId?: string }) {
  const names = listVariables().map((v) => v.name);
  return (
    <select className="input" data-testid={props.testId} value={props.value} onChange={(e) => props.onCommit(e.target.value)}>
      <option value="">{pick('— 选择变量 —', '— Select variable —')}</option>
      {props.value && !names.includes(props.value) && <option value={props.value}>{props.value}</option>}
      {names.map((n) => (
        <option key={n} value={n}>
          {n}
        </option>
      ))}
    </select>
  );
}

/**
 * The frame of a settings dialog: a press on the dimmed area closes it; the foot
 * holds the dangerous delete button and "完成", which only closes.
 */
export function SettingsModal(props: {
  title: string;
  testId: string;
  deleteText: string;
  deleteTestId: string;
  doneTestId: string;
  onDelete: () => void;
  onClose: () => void;
  children: ReactNode;
}) {
  return createPortal(
    <div className="modal-mask" data-testid={`${props.testId}-mask`} onMouseDown={(e) => e.target === e.currentTarget && props.onClose()}>
      <div className="modal card-settings" role="dialog" data-testid={props.testId}>
        <div className="csd-head">{props.title}</div>
        <div className="csd-body">{props.children}</div>
        <div className="csd-foot">
          <button type="button" className="danger-btn" data-testid={props.deleteTestId} onClick={props.onDelete}>
            {props.deleteText}
          </button>
          <button type="button" className="btn primary" data-testid={props.doneTestId} onClick={props.onClose}>
            {pick('完成', 'Done')}
          </button>
        </div>
      </div>
    </div>,
    document.body,
  );
}
