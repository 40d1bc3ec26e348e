// The quick-command bar between the console's log and its send bar: a chip per
// library command, the command factory with its live preview, and the manager.
// Nothing but the open flag outlives the console panel.
import { useEffect, useMemo, useRef, useState, type CSSProperties } from 'react';
import { connectionStore } from '../../shell/connection/connectionStore';
import { pick, translate, useLocale } from '../../shell/i18n';
import { getSettings } from '../../shell/settings/appSettings';
import { readText, writeText } from '../../shell/storage';
import { BUILTIN_CODECS } from '../codecs/builtinCodecs';
import { codecFields, defaultValues, type Codec, type CodecBuild, type CodecField } from '../codecs/codecModel';
import { FrameParts } from '../codecs/FrameParts';
import { flattenCommands, useCommands, type Command } from './commandLibrary';
import { QuickCommandManager } from './QuickCommandManager';
import {
  addWitPresets,
  findTopGroup,
  FLASH_MS,
  isScriptCommand,
  MESSAGE_MS,
  OPEN_KEY,
  placeTip,
  QUICK_BAR_ORIGIN,
  sendCommand,
  sendFrames,
  storeAsCommand,
  tipBody,
  TIP_DELAY_MS,
  WIT_GROUP,
  type SendData,
  type TipPlace,
} from './quickCommands';
import { stopScript, useScriptRuns, type ScriptRunInfo } from '../scripts/scriptRuntime';
import { UserCodecEditor } from '../codecs/UserCodecEditor';
import { UserCodecManager } from '../codecs/UserCodecManager';
import { getUserCodec, useUserCodecs } from '../codecs/userCodecStore';
import { userCodecToCodec, type UserCodec } from '../codecs/userCodecs';
import './quickCommandBar.css';
import { errorText } from '../../shell/ipc/errors';

export interface QuickCommandBarProps {
  sendData?: SendData;
}

/** The scripts the bar started that still run; shown folded or open, each with its stop. */
function RunningChips() {
  const runs = useScriptRuns().filter((r) => r.origin === QUICK_BAR_ORIGIN);
  return runs.map((r: ScriptRunInfo) => (
    <span key={r.id} className="qk-chip qk-running" data-testid="qk-running" title={translate('qk.running.tip')}>
      ⚡ {r.label} · {translate('qk.running')}
      <button type="button" className="qk-stop" data-testid="qk-stop" onClick={() => stopScript(r.id)}>
        ■ {translate('qk.stop')}
      </button>
    </span>
  ));
}

function useCodecList(): Codec[] {
  const { codecs } = useUserCodecs();
  return useMemo(() => [...BUILTIN_CODECS, ...codecs.map(userCodecToCodec)], [codecs]);
}

export function QuickCommandBar({ sendData = (m, t) => connectionStore.sendData(m, t) }: QuickCommandBarProps) {
  // the console hands the bar in as one element, which its own re-render leaves alone
  useLocale();
  const library = useCommands();
  const chips = useMemo(() => flattenCommands(library).map((c) => c.item), [library]);
  const codecs = useCodecList();
  const [open, setOpenState] = useState(() => readText(OPEN_KEY) !== '0');
  const [factory, setFactory] = useState(false);
  const [codecId, setCodecId] = useState(BUILTIN_CODECS[0].id);
  const [values, setValues] = useState<Record<string, string>>(() => defaultValues(BUILTIN_CODECS[0]));
  const [error, setError] = useState<string | null>(null);
  const [message, setMessageState] = useState<string | null>(null);
  const [flash, setFlash] = useState<string | null>(null);
  const [tip, setTip] = useState<{ cmd: Command; place: TipPlace } | null>(null);
  const [manager, setManager] = useState(false);
  // undefined: closed; null: a new codec
  const [editing, setEditing] = useState<UserCodec | null | undefined>(undefined);
  const [codecManager, setCodecManager] = useState(false);
  const tipTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const messageTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const flashTimer = useRef<ReturnType<typeof setTimeout>>(undefined);

  useEffect(
    () => () => {
      for (const t of [tipTimer, messageTimer, flashTimer]) clearTimeout(t.current);
    },
    [],
  );

  const found = codecs.find((c) => c.id === codecId);
  const codec = found ?? BUILTIN_CODECS[0];
  useEffect(() => {
    // the chosen user codec was deleted elsewhere
    if (!found) choose(BUILTIN_CODECS[0]);
  }, [found]);

  function choose(next: Codec) {
    setCodecId(next.id);
    setValues(defaultValues(next));
  }

  function setOpen(next: boolean) {
    setOpenState(next);
    writeText(OPEN_KEY, next ? '1' : '0');
  }

  function showMessage(text: string) {
    setError(null);
    setMessageState(text);
    clearTimeout(messageTimer.current);
    messageTimer.current = setTimeout(() => setMessageState(null), MESSAGE_MS);
  }

  async function sendChip(cmd: Command) {
    try {
      await sendCommand(cmd, sendData);
      setError(null);
      setFlash(cmd.id);
      clearTimeout(flashTimer.current);
      flashTimer.current = setTimeout(() => setFlash(null), FLASH_MS);
    } catch (e) {
      setError(errorText(e));
    }
  }

  async function sendFactory() {
    try {
      const n = await sendFrames(codec.build(values).frames, sendData);
      showMessage(pick(`已发送 ${n} 帧`, `${n} frames sent`));
    } catch (e) {
      setError(errorText(e));
    }
  }

  function storeFactory() {
    try {
      storeAsCommand(codec, values);
      showMessage(pick('已存入命令库，可在控制画布拖挂到卡片', 'Stored in the command library; drag it onto a card on the control canvas'));
    } catch (e) {
      setError(errorText(e));
    }
  }

  function presets() {
    addWitPresets();
    showMessage(pick('已预置 WIT 常用指令', 'WIT common commands added'));
  }

  function enterChip(cmd: Command, el: HTMLElement) {
    clearTimeout(tipTimer.current);
    tipTimer.current = setTimeout(() => {
      setTip({ cmd, place: placeTip(el.getBoundingClientRect(), getSettings().zoom, window.innerWidth) });
    }, TIP_DELAY_MS);
  }
  function leaveChip() {
    clearTimeout(tipTimer.current);
    setTip(null);
  }

  return (
    <div className="quick-command-bar" data-testid="quick-bar">
      <div className="qk-head">
        <button
          type="button"
          className="qk-fold"
          data-testid="qk-fold"
          title={open ? pick('收起快捷指令栏', 'Fold the quick-command bar') : pick('展开快捷指令栏', 'Unfold the quick-command bar')}
          onClick={() => setOpen(!open)}
        >
          {open ? '▾' : '▸'} {pick('快捷指令', 'Quick commands')}
        </button>
        <RunningChips />
        {open && (
          <div className="qk-chips" data-testid="qk-chips">
            {chips.length === 0 ? (
              <span className="qk-empty">
                {pick(
                  '暂无指令，点右侧「管理」添加，或用「指令工厂」构造',
                  'No commands yet: add some under "Manage" or build them with the "Factory"',
                )}
              </span>
            ) : (
              chips.map((c) => (
                <button
                  key={c.id}
                  type="button"
                  className={`qk-chip${flash === c.id ? ' flash' : ''}`}
                  data-testid="qk-chip"
                  onMouseEnter={(e) => enterChip(c, e.currentTarget)}
                  onMouseLeave={leaveChip}
                  onClick={() => void sendChip(c)}
                >
                  {isScriptCommand(c) ? '⚡ ' : ''}
                  {c.name}
                </button>
              ))
            )}
          </div>
        )}
        {open && (
          <button
            type="button"
            className={`btn qk-factory-toggle${factory ? ' on' : ''}`}
            data-testid="qk-factory-toggle"
            title={pick(
              '多协议指令构造器：WIT / 匿名V7 / Modbus / 校验工具',
              'Multi-protocol command builder: WIT / 匿名V7 / Modbus / checksums',
            )}
            onClick={() => setFactory(!factory)}
          >
            {pick('指令工厂', 'Factory')}
          </button>
        )}
        <button type="button" className="btn" data-testid="qk-manage" onClick={() => setManager(true)}>
          {pick('管理', 'Manage')}
        </button>
      </div>
      {open && factory && (
        <FactorySection
          codecs={codecs}
          codec={codec}
          values={values}
          onChoose={(id) => choose(codecs.find((c) => c.id === id) ?? BUILTIN_CODECS[0])}
          onValue={(key, v) => setValues((old) => ({ ...old, [key]: v }))}
          onSend={() => void sendFactory()}
          onStore={storeFactory}
          onPresets={presets}
          onNewCodec={() => setEditing(null)}
          onManageCodecs={() => setCodecManager(true)}
          showPresets={codec.group === WIT_GROUP && !findTopGroup(WIT_GROUP)}
        />
      )}
      {open && error && (
        <div className="qk-error" data-testid="qk-error">
          {error}
        </div>
      )}
      {open && message && (
        <div className="qk-message" data-testid="qk-message">
          {message}
        </div>
      )}
      {tip && <QuickCommandTip cmd={tip.cmd} place={tip.place} />}
      {manager && <QuickCommandManager onClose={() => setManager(false)} />}
      {editing !== undefined && (
        <UserCodecEditor
          initial={editing}
          onSaved={(id) => {
            setEditing(undefined);
            const saved = getUserCodec(id);
            if (saved) choose(userCodecToCodec(saved));
            showMessage(pick('已保存，可在协议下拉中选用', 'Saved; choose it in the protocol list'));
          }}
          onClose={() => setEditing(undefined)}
        />
      )}
      {codecManager && (
        <UserCodecManager
          onEdit={(c) => {
            setCodecManager(false);
            setEditing(c);
          }}
          onDeleted={(id) => {
            if (codecId === `user:${id}`) choose(BUILTIN_CODECS[0]);
          }}
          onClose={() => setCodecManager(false)}
        />
      )}
    </div>
  );
}

function QuickCommandTip({ cmd, place }: { cmd: Command; place: TipPlace }) {
  const script = isScriptCommand(cmd);
  const body = tipBody(cmd);
  const badge = script ? 'script' : cmd.sendMode === 'hex' ? 'hex' : 'ascii';
  const style: CSSProperties = {
    left: place.x,
    top: place.y,
    transform: place.above ? 'translate(-50%, -100%)' : 'translate(-50%, 0)',
  };
  return (
    <div className="qk-tip" data-testid="qk-tip" style={style}>
      <div className="qk-tip-head">
        <span className="qk-tip-name">{cmd.name}</span>
        <span className={`qk-badge ${badge}`}>{script ? pick('脚本', 'Script') : badge.toUpperCase()}</span>
      </div>
      {body === null ? (
        <pre className="qk-tip-script">{cmd.script}</pre>
      ) : (
        <>
          <div className="qk-tip-text" data-testid="qk-tip-text">
            {body.text || pick('（空）', '(empty)')}
          </div>
          <div className="qk-tip-bytes" data-testid="qk-tip-bytes">
            {pick(`${body.bytes} 字节`, `${body.bytes} bytes`)}
          </div>
        </>
      )}
      {cmd.note && <div className="qk-tip-note">{cmd.note}</div>}
      <div className="qk-tip-foot">{pick('点击立即发送', 'Click to send at once')}</div>
    </div>
  );
}

interface FactoryProps {
  codecs: Codec[];
  codec: Codec;
  values: Record<string, string>;
  onChoose(id: string): void;
  onValue(key: string, value: string): void;
  onSend(): void;
  onStore(): void;
  onPresets(): void;
  onNewCodec(): void;
  onManageCodecs(): void;
  showPresets: boolean;
}

function FactorySection(props: FactoryProps) {
  const { codecs, codec, values, onChoose, onValue, onSend, onStore, onPresets, showPresets } = props;
  const builtin = codecs.filter((c) => !c.id.startsWith('user:'));
  const mine = codecs.filter((c) => c.id.startsWith('user:'));
  const fields = codecFields(codec, values);
  let build: CodecBuild | null = null;
  let failure = '';
  try {
    build = codec.build(values);
  } catch (e) {
    failure = errorText(e);
  }
  return (
    <div className="qk-factory" data-testid="qk-factory">
      <div className="qk-row">
        <span>{pick('协议', 'Protocol')}</span>
        <select
          className="input"
          data-testid="qk-codec"
          title={pick('选择协议编解码器', 'Choose the protocol codec')}
          value={codec.id}
          onChange={(e) => onChoose(e.target.value)}
        >
          <CodecOptions label={pick('内置协议', 'Built-in')} codecs={builtin} />
          {mine.length > 0 && <CodecOptions label={pick('我的协议', 'My protocols')} codecs={mine} />}
        </select>
        <button
          type="button"
          className="btn"
          data-testid="qk-new-codec"
          title={pick(
            '可视化编辑自己的帧模板：固定字节 + 变量字段 + 长度段 + 校验段',
            'Build your own frame template: fixed bytes + variables + length + checksum',
          )}
          onClick={props.onNewCodec}
        >
          {pick('＋新建自定义协议', '+ New custom protocol')}
        </button>
        {mine.length > 0 && (
          <button
            type="button"
            className="btn"
            data-testid="qk-manage-codecs"
            title={pick('编辑/删除/导入/导出我的协议', 'Edit, delete, import or export my protocols')}
            onClick={props.onManageCodecs}
          >
            {pick('管理我的协议', 'My protocols')}
          </button>
        )}
      </div>
      {codec.guide && <div className="qk-guide">💡 {codec.guide}</div>}
      <div className="qk-fields">
        {fields.map((f) => (
          <FactoryField key={f.key} field={f} value={values[f.key]} onValue={(v) => onValue(f.key, v)} onEnter={onSend} />
        ))}
      </div>
      <div className="qk-row">
        <button type="button" className="btn primary" data-testid="qk-send" onClick={onSend}>
          {pick('发送', 'Send')}
        </button>
        <button
          type="button"
          className="btn"
          data-testid="qk-store"
          title={pick(
            `存入命令库「${codec.group}」分组，可拖挂到控制画布卡片`,
            `Store in the library group "${codec.group}"; drag it onto a control card`,
          )}
          onClick={onStore}
        >
          {pick('存为指令', 'Store as command')}
        </button>
        {showPresets && (
          <button
            type="button"
            className="btn"
            data-testid="qk-presets"
            title={pick('一键添加解锁/保存/校准等常用指令', 'Add unlock, save, calibration and other common commands')}
            onClick={onPresets}
          >
            {pick('预置常用指令', 'Add common commands')}
          </button>
        )}
      </div>
      <div className="qk-preview" data-testid="qk-preview">
        {build ? (
          <>
            {build.frames.map((f, i) => (
              <div key={i} className="qk-frame" data-testid="qk-frame">
                {build!.frames.length > 1 ? `${i + 1}. ` : ''}
                {f}
              </div>
            ))}
            <FrameParts parts={build.parts} />
            {build.note && <div className="qk-note">{build.note}</div>}
          </>
        ) : (
          <div className="qk-preview-error" data-testid="qk-preview-error">
            {failure || '—'}
          </div>
        )}
      </div>
    </div>
  );
}

function CodecOptions({ label, codecs }: { label: string; codecs: Codec[] }) {
  return (
    <optgroup label={label}>
      {codecs.map((c) => (
        <option key={c.id} value={c.id}>
          {c.name}
        </option>
      ))}
    </optgroup>
  );
}

function FactoryField({
  field,
  value,
  onValue,
  onEnter,
}: {
  field: CodecField;
  value: string | undefined;
  onValue(v: string): void;
  onEnter(): void;
}) {
  const hint = field.hint ?? '';
  const onKeyDown = (e: React.KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter' && !e.nativeEvent.isComposing) onEnter();
  };
  let input;
  switch (field.kind) {
    case 'select':
      input = (
        <select className="input" data-field={field.key} value={value ?? ''} onChange={(e) => onValue(e.target.value)}>
          {(field.options ?? []).map((o) => (
            <option key={String(o.v)} value={String(o.v)}>
              {o.label}
            </option>
          ))}
        </select>
      );
      break;
    case 'hex':
      input = (
        <input
          className="input mono"
          style={{ width: 220 }}
          data-field={field.key}
          placeholder={hint}
          value={value ?? ''}
          onChange={(e) => onValue(e.target.value)}
        />
      );
      break;
    case 'text':
      input = (
        <input
          className="input"
          style={{ width: 160 }}
          data-field={field.key}
          placeholder={field.label}
          value={value ?? field.def}
          onChange={(e) => onValue(e.target.value)}
          onKeyDown={onKeyDown}
        />
      );
      break;
    default:
      input = (
        <>
          <input
            className="input mono"
            style={{ width: 96 }}
            data-field={field.key}
            placeholder={field.label}
            title={hint ? `${field.label}：${hint}` : field.label}
            value={value ?? field.def}
            onChange={(e) => onValue(e.target.value)}
            onKeyDown={onKeyDown}
          />
          {field.options && field.options.length > 0 && (
            <select
              className="input"
              title={pick('常用值', 'Common values')}
              value=""
              onChange={(e) => {
                if (e.target.value !== '') onValue(e.target.value);
              }}
            >
              <option value="">{pick('常用值…', 'Common values…')}</option>
              {field.options.map((o) => (
                <option key={String(o.v)} value={String(o.v)}>
                  {o.label}
                </option>
              ))}
            </select>
          )}
        </>
      );
  }
  return (
    <label className="qk-field">
      <span title={hint}>{field.label}</span>
      {input}
      {hint && <span className="qk-hint">{hint}</span>}
    </label>
  );
}
