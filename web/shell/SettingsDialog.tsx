// The settings dialog: seven tabs over a modal mask. Every change goes through
// updateSettings at once; there is no apply or cancel.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { resetExtensions } from '../assistant/extensions';
import { applyExtensionStyles } from '../assistant/extensionStyles';
import { ExtensionManager } from '../assistant/ExtensionManager';
import {
  exportData,
  exportEnvelope,
  failureText,
  importByKind,
  importEnvelope,
  unwrapTwice,
  KIND_COMMANDS,
  KIND_CONTROLS,
  KIND_FULL,
  KIND_TEMPLATES,
  type ExportKind,
} from './exportImport';
import { factoryReset } from './factoryReset';
import { errorText, shell } from './ipc';
import { pick, translate as t, useLocale } from './i18n';
import {
  deleteLayoutSlot,
  layoutSlotsFull,
  MAX_SLOTS,
  renameLayoutSlot,
  useLayoutSlots,
  type LayoutSlot,
} from './layoutSlots';
import {
  AI_FORMATS,
  AI_PRESETS,
  CELL_SIZES,
  THEMES,
  WORKSPACES,
  ZOOM_LEVELS,
  getAiPreset,
  updateSettings,
  useSettings,
  type AiFormat,
  type Locale,
  type ThemeId,
  type WorkspaceId,
} from './settings';
import { applyTheme } from './theme';
import { IDLE_UPDATE, isBusy, runUpdateCheck, type UpdateState } from './updateCheck';
import './settings.css';

export const SETTINGS_TABS = ['general', 'workspace', 'data', 'ai', 'ext', 'io', 'about'] as const;
export type SettingsTab = (typeof SETTINGS_TABS)[number];

const TAB_TEXT: Record<SettingsTab, string> = {
  general: 'set.general',
  workspace: 'set.workspace',
  data: 'set.data',
  ai: 'set.ai',
  ext: 'set.ext',
  io: 'set.io',
  about: 'set.about',
};

/** Background, panel and accent of each theme's card. */
export const THEME_SWATCHES: Record<ThemeId, { bg: string; panel: string; accent: string }> = {
  light: { bg: '#f5f6f8', panel: '#ffffff', accent: '#2f6fce' },
  dark: { bg: '#0f1115', panel: '#161a20', accent: '#4e9cef' },
  system: {
    bg: 'linear-gradient(135deg, #f5f6f8 49%, #0f1115 51%)',
    panel: 'rgba(128,128,128,0.35)',
    accent: '#4e9cef',
  },
  ocean: { bg: '#eff4fa', panel: '#ffffff', accent: '#1e6fd9' },
  navy: { bg: '#0d1322', panel: '#131b2e', accent: '#559df0' },
  matcha: { bg: '#eef5ea', panel: '#fbfdf9', accent: '#3e8e52' },
  amber: { bg: '#fdf4ea', panel: '#fffbf6', accent: '#e07b1f' },
  begonia: { bg: '#fbf1f2', panel: '#fffcfc', accent: '#c8445c' },
  glaze: { bg: '#0e1420', panel: '#151d2c', accent: '#d05f6e' },
};

const PRESET_DESC: Record<WorkspaceId, string> = {
  proto: '画布 + 属性 + Hex',
  analyze: '表格 + 2D 曲线',
  attitude: '3D 姿态 + 曲线',
  console: '仅控制台',
  video: '图传 + 控制画板',
};

const CELL_LABELS: Record<number, string> = {
  48: '48 紧凑',
  60: '60 标准',
  72: '72 宽松',
  90: '90 更宽松',
  110: '110 超宽松',
};

const IO_ROWS: { kind: ExportKind; label: string; tip: string; done: string }[] = [
  { kind: KIND_FULL, label: 'set.exportFull', tip: 'set.io.full.tip', done: '全部配置已导出' },
  { kind: KIND_TEMPLATES, label: 'set.exportTemplates', tip: 'set.io.templates.tip', done: '模板已导出' },
  { kind: KIND_CONTROLS, label: 'set.exportControls', tip: 'set.io.controls.tip', done: '控制画布已导出' },
  { kind: KIND_COMMANDS, label: 'set.exportCommands', tip: 'set.io.commands.tip', done: '命令库已导出' },
];

export const RESET_EXTENSIONS_QUESTION =
  '清除全部 AI 扩展？（主题/样式/小部件/面板/脚本；协议/画布/命令不受影响）';

const DEFAULT_BASE_URL = getAiPreset('deepseek')!.baseUrl;

export function clampNumber(v: string, min: number, max: number, round: boolean): number | null {
  if (v.trim() === '') return null;
  const n = Number(v);
  if (!Number.isFinite(n)) return null;
  const r = round ? Math.round(n) : n;
  return Math.min(max, Math.max(min, r));
}

// ---- shared pieces of the dialogs ------------------------------------------

function EyeIcon({ crossed }: { crossed: boolean }) {
  return (
    <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" aria-hidden>
      <path d="M2 12s3.6-7 10-7 10 7 10 7-3.6 7-10 7S2 12 2 12z" />
      <circle cx="12" cy="12" r="3" />
      {crossed && <path d="M4 4l16 16" />}
    </svg>
  );
}

/** A "?" mark whose tip shows in a bubble while hovered. */
export function HelpMark({ tip }: { tip: string }) {
  const [at, setAt] = useState<{ x: number; y: number } | null>(null);
  return (
    <span
      className="help-mark"
      aria-label={tip}
      onMouseEnter={(e) => {
        const r = e.currentTarget.getBoundingClientRect();
        const z = parseFloat(document.documentElement.style.getPropertyValue('zoom')) / 100 || 1;
        setAt({ x: Math.min(r.left / z, window.innerWidth / z - 310), y: r.bottom / z + 6 });
      }}
      onMouseLeave={() => setAt(null)}
    >
      ?
      {at && (
        <span className="help-bubble" style={{ left: Math.max(4, at.x), top: at.y }}>
          {tip}
        </span>
      )}
    </span>
  );
}

export interface DialogTab {
  key: string;
  label: string;
}

/** The frame both dialogs share: mask, modal, tab column and content area. */
export function DialogFrame(props: {
  title: string;
  tabs: DialogTab[];
  tab: string;
  onTab: (key: string) => void;
  onClose: () => void;
  doneText: string;
  contentClass?: string;
  testId: string;
  children: ReactNode;
}) {
  const body = useRef<HTMLDivElement>(null);
  useEffect(() => {
    body.current?.scrollTo?.(0, 0);
  }, [props.tab]);
  return (
    <div
      className="modal-mask"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) props.onClose();
      }}
    >
      <div className="modal set-dialog" role="dialog" aria-label={props.title} data-testid={props.testId} data-tab={props.tab}>
        <div className="set-head">{props.title}</div>
        <div className="set-main">
          <div className="set-tabs" role="tablist">
            {props.tabs.map((x) => (
              <button
                key={x.key}
                role="tab"
                aria-selected={x.key === props.tab}
                className={`set-tab${x.key === props.tab ? ' on' : ''}`}
                data-tab={x.key}
                onClick={() => props.onTab(x.key)}
              >
                {x.label}
              </button>
            ))}
          </div>
          <div ref={body} className={`set-body${props.contentClass ? ' ' + props.contentClass : ''}`} role="tabpanel">
            {props.children}
          </div>
        </div>
        <div className="set-foot">
          <button className="btn primary" data-testid="dialog-done" onClick={props.onClose}>
            {props.doneText}
          </button>
        </div>
      </div>
    </div>
  );
}

function Row(props: { label: string; tip?: string; children: ReactNode; testId?: string }) {
  return (
    <div className="set-row" data-testid={props.testId}>
      <label>
        {props.label}
        {props.tip && <HelpMark tip={props.tip} />}
      </label>
      <div className="set-ctl">{props.children}</div>
    </div>
  );
}

function Switch(props: { on: boolean; onChange: (v: boolean) => void; testId?: string }) {
  return (
    <button
      role="switch"
      aria-checked={props.on}
      className={`set-switch${props.on ? ' on' : ''}`}
      data-testid={props.testId}
      onClick={() => props.onChange(!props.on)}
    />
  );
}

function Seg<T extends string | number>(props: {
  items: readonly T[];
  value: T;
  label: (v: T) => string;
  onPick: (v: T) => void;
  testId?: string;
}) {
  return (
    <div className="set-seg" data-testid={props.testId}>
      {props.items.map((v) => (
        <button key={String(v)} className={v === props.value ? 'on' : ''} data-value={String(v)} onClick={() => props.onPick(v)}>
          {props.label(v)}
        </button>
      ))}
    </div>
  );
}

/** A number field that stores only readable values, bounded. */
function NumberField(props: {
  value: number;
  min: number;
  max: number;
  step?: number;
  round: boolean;
  onStore: (v: number) => void;
  testId?: string;
}) {
  const [draft, setDraft] = useState<string | null>(null);
  return (
    <input
      className="input num"
      type="number"
      min={props.min}
      max={props.max}
      step={props.step ?? 1}
      data-testid={props.testId}
      value={draft ?? String(props.value)}
      onChange={(e) => {
        setDraft(e.target.value);
        const n = clampNumber(e.target.value, props.min, props.max, props.round);
        if (n !== null) props.onStore(n);
      }}
      onBlur={() => setDraft(null)}
    />
  );
}

// ---- the dialog ------------------------------------------------------------

export interface SettingsDialogProps {
  /** the tab to open on; unknown or absent opens "general" */
  tab?: string;
  onClose: () => void;
  onApplyPreset: (key: WorkspaceId) => void;
  onApplySavedLayout: (id: string) => boolean;
  onSaveLayout: (name: string) => boolean;
}

interface Message {
  text: string;
  bad?: boolean;
}

export function SettingsDialog(props: SettingsDialogProps) {
  useLocale();
  const s = useSettings();
  const [tab, setTab] = useState<SettingsTab>(
    (SETTINGS_TABS as readonly string[]).includes(props.tab ?? '') ? (props.tab as SettingsTab) : 'general',
  );
  const [msg, setMsgState] = useState<Message | null>(null);
  const [update, setUpdate] = useState<UpdateState>(IDLE_UPDATE);
  const [version, setVersion] = useState('');
  const [layoutName, setLayoutName] = useState('');
  const [showKey, setShowKey] = useState(false);
  const [netOpen, setNetOpen] = useState(false);
  const alive = useRef(true);
  const { slots } = useLayoutSlots();

  useEffect(() => {
    alive.current = true;
    shell
      .version()
      .then((v) => alive.current && setVersion(v))
      .catch(() => alive.current && setVersion(''));
    return () => {
      alive.current = false;
    };
  }, []);

  const say = (text: string, bad = false) => {
    if (alive.current) setMsgState({ text, bad });
  };

  const pickTheme = (id: ThemeId) => {
    applyTheme(id);
    updateSettings({ theme: id });
  };

  const pickPreset = (key: WorkspaceId) => {
    updateSettings({ workspace: key });
    props.onApplyPreset(key);
  };

  // a failed save is reported whether it came from the button or from Enter
  const saveLayout = () => {
    if (!layoutName.trim()) return;
    if (props.onSaveLayout(layoutName)) {
      setLayoutName('');
      say(t('set.layouts.saved'));
    } else if (layoutSlotsFull()) {
      say(
        pick(
          `命名布局已满（最多 ${MAX_SLOTS} 个）：请先在「我的布局」里点 × 删除一个不再需要的布局，再保存。`,
          `All ${MAX_SLOTS} named layout slots are full: delete one you no longer need with × under “My layouts”, then save again.`,
        ),
        true,
      );
    } else say(t('set.layouts.saveFail'), true);
  };

  const applySlot = (slot: LayoutSlot) => {
    if (props.onApplySavedLayout(slot.id)) say(t('set.layouts.applied') + slot.name);
    else say(t('set.layouts.applyFail'), true);
  };

  const renameSlot = (slot: LayoutSlot) => {
    const v = window.prompt('新名称', slot.name);
    if (v !== null && v.trim()) renameLayoutSlot(slot.id, v);
  };

  const deleteSlot = async (slot: LayoutSlot) => {
    if (await shell.confirm(`删除布局「${slot.name}」？`)) deleteLayoutSlot(slot.id);
  };

  const pickAiPreset = (key: string) => {
    const p = getAiPreset(key);
    if (!p) return;
    updateSettings({
      aiPreset: p.key,
      aiBaseUrl: p.baseUrl,
      aiModel: p.model,
      aiFormat: p.key === 'anthropic' ? 'anthropic' : 'chat',
    });
  };

  const resetExts = async () => {
    if (!(await shell.confirm(RESET_EXTENSIONS_QUESTION))) return;
    resetExtensions();
    applyExtensionStyles();
    say('已重置 AI 扩展');
  };

  const doExport = async (row: (typeof IO_ROWS)[number]) => {
    try {
      if (await exportEnvelope(row.kind, exportData(row.kind))) say(row.done);
    } catch (e) {
      say(pick('导出失败：', 'Export failed: ') + errorText(e), true);
    }
  };

  const doImport = async (row: (typeof IO_ROWS)[number]) => {
    let data: unknown;
    try {
      data = await importEnvelope([row.kind]);
    } catch (e) {
      say(`导入失败：${failureText(e)}`, true);
      return;
    }
    if (data === undefined) return;
    const target = row.kind === KIND_FULL ? { kind: row.kind, data } : unwrapTwice(row.kind, data);
    try {
      say(await importByKind(target.kind, target.data));
    } catch (e) {
      say(`导入失败：${failureText(e)}`, true);
    }
  };

  const checkUpdate = () => {
    if (isBusy(update)) return;
    void runUpdateCheck((st) => {
      if (alive.current) setUpdate(st);
    });
  };

  const keyPlaceholder = s.aiPreset === 'ollama' ? '本地 Ollama 无需 Key' : s.aiPreset === 'anthropic' ? 'sk-ant-…' : 'sk-…';

  let content: ReactNode = null;
  switch (tab) {
    case 'general':
      content = (
        <div className="set-section">
          <Row label={t('set.language')} testId="set-row-language">
            <select
              className="input"
              data-testid="set-language"
              value={s.locale}
              onChange={(e) => updateSettings({ locale: e.target.value as Locale })}
            >
              <option value="zh">中文</option>
              <option value="en">English</option>
            </select>
          </Row>
          <Row label={t('set.theme')} tip={t('set.theme.tip')}>
            <div className="theme-grid">
              {THEMES.map((id) => {
                const sw = THEME_SWATCHES[id];
                return (
                  <button
                    key={id}
                    className={`theme-card${s.theme === id ? ' on' : ''}`}
                    data-theme-id={id}
                    onClick={() => pickTheme(id)}
                  >
                    <div className="theme-swatch" style={{ background: sw.bg }}>
                      <span className="theme-panel" style={{ background: sw.panel }} />
                      <span className="theme-accent" style={{ background: sw.accent }} />
                    </div>
                    <div className="theme-name">{t(`set.theme.${id}`)}</div>
                  </button>
                );
              })}
            </div>
          </Row>
          <Row label={t('set.zoom')} tip={t('set.zoom.tip')}>
            <Seg
              items={ZOOM_LEVELS}
              value={s.zoom as (typeof ZOOM_LEVELS)[number]}
              label={(v) => `${v}%`}
              onPick={(v) => updateSettings({ zoom: v })}
              testId="set-zoom"
            />
          </Row>
        </div>
      );
      break;
    case 'workspace':
      content = (
        <div className="set-section">
          <Row label={t('set.preset')} tip={t('set.preset.tip')}>
            <div className="preset-grid">
              {WORKSPACES.map((key) => (
                <button
                  key={key}
                  className={`preset-card${s.workspace === key ? ' on' : ''}`}
                  data-preset={key}
                  onClick={() => pickPreset(key)}
                >
                  <div className="preset-name">{t(`set.preset.${key}`)}</div>
                  <div className="preset-desc">{PRESET_DESC[key]}</div>
                </button>
              ))}
            </div>
          </Row>
          <Row label={t('set.resetLayout')} tip={t('set.resetLayout.tip')}>
            <button className="btn" data-testid="set-reset-layout" onClick={() => props.onApplyPreset(s.workspace)}>
              {t('set.resetLayout')}
            </button>
          </Row>
          <Row label={t('set.layouts.save')} tip={t('set.layouts.save.tip')}>
            <input
              className="input"
              data-testid="set-layout-name"
              maxLength={24}
              placeholder={t('set.layouts.namePh')}
              value={layoutName}
              onChange={(e) => setLayoutName(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter') saveLayout();
              }}
            />
            <button className="btn" data-testid="set-layout-save" disabled={!layoutName.trim()} onClick={() => saveLayout()}>
              {t('c.save')}
            </button>
          </Row>
          {slots.length > 0 && (
            <Row label={t('set.layouts.title')} tip={t('set.layouts.tip')}>
              <div className="set-layout-grid">
                {slots.map((slot) => (
                  <div
                    key={slot.id}
                    className={`set-layout-card${slot.auto ? ' auto' : ''}`}
                    data-slot={slot.id}
                    title={slot.auto ? t('set.layouts.autoTip') : t('set.layouts.applyTip')}
                    role="button"
                    tabIndex={0}
                    onClick={() => applySlot(slot)}
                  >
                    <div className="set-layout-name">{slot.name}</div>
                    <div className="set-layout-ts">{new Date(slot.ts).toLocaleString()}</div>
                    {!slot.auto && (
                      <div className="set-layout-acts">
                        <button
                          title="重命名"
                          onClick={(e) => {
                            e.stopPropagation();
                            renameSlot(slot);
                          }}
                        >
                          ✎
                        </button>
                        <button
                          title="删除"
                          onClick={(e) => {
                            e.stopPropagation();
                            void deleteSlot(slot);
                          }}
                        >
                          ×
                        </button>
                      </div>
                    )}
                  </div>
                ))}
              </div>
            </Row>
          )}
          <Row label={t('set.cellSize')} tip={t('set.cellSize.tip')}>
            <Seg
              items={CELL_SIZES}
              value={s.cellSize as (typeof CELL_SIZES)[number]}
              label={(v) => CELL_LABELS[v]}
              onPick={(v) => updateSettings({ cellSize: v })}
              testId="set-cell-size"
            />
          </Row>
        </div>
      );
      break;
    case 'data':
      content = (
        <div className="set-section">
          <Row label={t('set.decimals')} tip={t('set.decimals.tip')}>
            <NumberField
              value={s.decimals}
              min={0}
              max={6}
              round
              onStore={(v) => updateSettings({ decimals: v })}
              testId="set-decimals"
            />
          </Row>
          <Row label={t('set.perfHud')} tip={t('set.perfHud.tip')}>
            <Switch on={s.perfHud} onChange={(v) => updateSettings({ perfHud: v })} testId="set-perf-hud" />
          </Row>
        </div>
      );
      break;
    case 'ai':
      content = (
        <div className="set-section">
          <div className="set-group-title">{t('set.ai.grp.preset')}</div>
          <Row label={t('set.ai.preset')} tip={t('set.ai.preset.tip')}>
            <select className="input" data-testid="set-ai-preset" value={s.aiPreset} onChange={(e) => pickAiPreset(e.target.value)}>
              {AI_PRESETS.map((p) => (
                <option key={p.key} value={p.key}>
                  {p.label}
                </option>
              ))}
            </select>
          </Row>
          <div className="set-group-title">{t('set.ai.grp.model')}</div>
          <Row label={t('set.ai.key')} tip={t('set.ai.key.tip')}>
            <span className="set-keybox">
              <input
                className="input"
                data-testid="set-ai-key"
                type={showKey ? 'text' : 'password'}
                autoComplete="off"
                spellCheck={false}
                placeholder={keyPlaceholder}
                value={s.aiApiKey}
                onChange={(e) => updateSettings({ aiApiKey: e.target.value })}
              />
              <button
                className="icon-btn"
                title={showKey ? '隐藏 API Key' : '显示 API Key'}
                onClick={() => setShowKey((v) => !v)}
              >
                <EyeIcon crossed={showKey} />
              </button>
            </span>
          </Row>
          <Row label={t('set.ai.model')} tip={t('set.ai.model.tip')}>
            <input
              className="input wide"
              data-testid="set-ai-model"
              value={s.aiModel}
              onChange={(e) => updateSettings({ aiModel: e.target.value })}
            />
          </Row>
          <Row label={t('set.ai.baseUrl')} tip={t('set.ai.baseUrl.tip')}>
            <input
              className="input wide"
              data-testid="set-ai-base-url"
              placeholder={DEFAULT_BASE_URL}
              value={s.aiBaseUrl}
              onChange={(e) => updateSettings({ aiBaseUrl: e.target.value })}
            />
          </Row>
          <Row label={t('set.ai.format')} tip={t('set.ai.format.tip')}>
            <select
              className="input"
              data-testid="set-ai-format"
              value={s.aiFormat}
              onChange={(e) => updateSettings({ aiFormat: e.target.value as AiFormat })}
            >
              {AI_FORMATS.map((f) => (
                <option key={f.key} value={f.key}>
                  {f.label}
                </option>
              ))}
            </select>
          </Row>
          <Row label={t('set.ai.temp')} tip={t('set.ai.temp.tip')}>
            <NumberField
              value={s.aiTemperature}
              min={0}
              max={2}
              step={0.1}
              round={false}
              onStore={(v) => updateSettings({ aiTemperature: v })}
              testId="set-ai-temp"
            />
          </Row>
          <Row label={t('set.ai.thinking')} tip={t('set.ai.thinking.tip')}>
            <Switch on={s.showThinking} onChange={(v) => updateSettings({ showThinking: v })} testId="set-ai-thinking" />
          </Row>
          <div className="set-group-title clickable" data-testid="set-ai-net" onClick={() => setNetOpen((v) => !v)}>
            <span>{netOpen ? '▾' : '▸'}</span>
            {t('set.ai.grp.net')}
          </div>
          {netOpen && (
            <>
              <Row label={t('set.ai.proxy')} tip={t('set.ai.proxy.tip')}>
                <input
                  className="input wide"
                  data-testid="set-ai-proxy"
                  placeholder="http://127.0.0.1:7890（留空 = 跟随系统）"
                  value={s.aiProxy}
                  onChange={(e) => updateSettings({ aiProxy: e.target.value })}
                />
              </Row>
              <Row label={t('set.ai.noProxy')} tip={t('set.ai.noProxy.tip')}>
                <input
                  className="input wide"
                  data-testid="set-ai-no-proxy"
                  placeholder="localhost,127.0.0.1,.local"
                  value={s.aiNoProxy}
                  onChange={(e) => updateSettings({ aiNoProxy: e.target.value })}
                />
              </Row>
            </>
          )}
          <div className="set-group-title">{t('set.ai.grp.creative')}</div>
          <Row label={t('set.ai.creative')} tip={t('set.ai.creative.tip')}>
            <Switch on={s.aiCreativity} onChange={(v) => updateSettings({ aiCreativity: v })} testId="set-ai-creative" />
          </Row>
          {s.aiCreativity && (
            <>
              <Row label={t('set.ai.widgetSend')} tip={t('set.ai.widgetSend.tip')}>
                <Switch on={s.aiWidgetSend} onChange={(v) => updateSettings({ aiWidgetSend: v })} testId="set-ai-widget-send" />
              </Row>
              <Row label={t('set.ai.script')} tip={t('set.ai.script.tip')}>
                <Switch on={s.aiScript} onChange={(v) => updateSettings({ aiScript: v })} testId="set-ai-script" />
              </Row>
            </>
          )}
          <Row label={t('set.ai.manage')} tip={t('set.ai.manage.tip')}>
            <button className="btn" data-testid="set-ai-manage" onClick={() => setTab('ext')}>
              {t('set.ai.manageBtn')}
            </button>
          </Row>
          <div className="set-danger">
            <div className="set-group-title">{t('set.ai.danger')}</div>
            <div className="set-ctl">
              <button className="danger-btn" data-testid="set-ai-reset" onClick={() => void resetExts()}>
                {t('set.ai.reset')}
              </button>
              <button className="danger-btn" data-testid="set-factory-reset" onClick={() => void factoryReset()}>
                {t('set.ai.factory')}
              </button>
            </div>
            <div className="set-note">{t('set.ai.reset.tip')}</div>
          </div>
          <div className="set-note">{t('set.ai.privacy')}</div>
        </div>
      );
      break;
    case 'ext':
      content = <ExtensionManager onMessage={(text) => say(text)} />;
      break;
    case 'io':
      content = (
        <div className="set-section">
          {IO_ROWS.map((row) => (
            <div className="set-io-block" key={row.kind} data-io={row.kind}>
              <Row label={t(row.label)} tip={t(row.tip)}>
                <button className="btn" data-action="export" onClick={() => void doExport(row)}>
                  {t('set.export')}
                </button>
                <button className="btn" data-action="import" onClick={() => void doImport(row)}>
                  {t('set.import')}
                </button>
              </Row>
            </div>
          ))}
          <div className="set-note">{t('set.ioHint')}</div>
        </div>
      );
      break;
    case 'about':
      content = (
        <div className="set-section">
          <div className="set-about-name">
            Velkor<span className="accent">+</span>
          </div>
          <Row label={t('set.version')}>
            <span data-testid="set-version">{version}</span>
          </Row>
          <Row label={t('set.checkUpdate')} tip={t('set.checkUpdate.tip')}>
            <button className="btn" data-testid="set-check-update" disabled={isBusy(update)} onClick={checkUpdate}>
              {isBusy(update) ? '检查中…' : t('set.checkUpdate')}
            </button>
            {update.msg && (
              <span className="set-update-msg" data-testid="set-update-msg" data-status={update.status}>
                {update.msg}
              </span>
            )}
          </Row>
        </div>
      );
      break;
  }

  return (
    <DialogFrame
      title={t('title.settings')}
      tabs={SETTINGS_TABS.map((key) => ({ key, label: t(TAB_TEXT[key]) }))}
      tab={tab}
      onTab={(k) => setTab(k as SettingsTab)}
      onClose={props.onClose}
      doneText={pick('完成', 'Done')}
      testId="settings-dialog"
    >
      {content}
      {msg && (
        <div className={`set-msg${msg.bad ? ' bad' : ''}`} data-testid="set-msg">
          {msg.text}
        </div>
      )}
    </DialogFrame>
  );
}
