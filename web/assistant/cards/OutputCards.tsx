// The cards that stand for the assistant's output blocks. A card shows the
// block as text and applies it only when its button is pressed: the block is
// model output, and device data can steer what the model writes.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { pick } from '../../shell/i18n';
import { errorText, shell } from '../../shell/ipc/ipc';
import { connectionStore } from '../../shell/connection/connectionStore';
import { isPlainObject } from '../../shell/storage';
import { useSettings } from '../../shell/settings/appSettings';
import { interpolateVariables } from '../../views/templates/variables';
import { parseActionBlock, runActionBlock } from './actionBlocks';
import { DESTRUCTIVE_ACTIONS, type AppActionKind } from '../actions/appActions';
import { openAiSettings } from '../../shell/common/assistantRequests';
import { writeCardBlock, writeCodecBlock, writeCommandBlock, writeTemplateBlock, type WriteResult } from '../actions/blockWriters';
import {
  addExtension,
  defaultExtPerms,
  detectWidgetChrome,
  EXT_PERM_LABELS,
  extTypeLabel,
  importExtensionPack,
  PACK_KIND,
  requestAddExtensionPanel,
  setExtensionEnabled,
  setWidgetOpen,
  type ExtType,
} from '../common/extensions';
import { applyExtensionStyles, setStylePreview } from '../common/extensionStyles';
import './outputCards.css';

export const PREVIEW_CHARS = 600;
export const PENDING_TAIL_CHARS = 300;
const NAME_MAX = 40;

type CardResult = WriteResult | null;

const JSON_FAILED = () => pick('JSON 解析失败', 'JSON parse failed');
const CREATIVE_OFF_TIP = () => pick('请先到 设置 → AI 服务 开启创造模式', 'Turn on creative mode first under Settings → AI service');

function parseJson(code: string): { ok: true; value: unknown } | { ok: false } {
  try {
    return { ok: true, value: JSON.parse(code) };
  } catch {
    return { ok: false };
  }
}

function previewText(code: string): string {
  return code.length > PREVIEW_CHARS ? `${code.slice(0, PREVIEW_CHARS)}\n…` : code;
}

const cut = (s: string) => (s.length > NAME_MAX ? s.slice(0, NAME_MAX) : s);

/** The name in "<title>", else in the first comment line, else "AI 小部件". */
export function guessWidgetName(code: string): string {
  const title = /<title>([^<]*)</i.exec(code);
  if (title && title[1].length >= 1 && title[1].length <= NAME_MAX && title[1].trim()) return title[1].trim();
  const line = code.split('\n').find((l) => /^\s*(<!--|\/\/|\/\*)/.test(l));
  if (line) {
    const rest = line.replace(/^\s*(<!--|\/\/|\/\*)/, '');
    // an HTML comment's closer is not part of the name
    const m = /^[^\n*/]{2,}/.exec(rest.split('-->')[0]);
    const name = m ? cut(m[0]).trim() : '';
    if (name) return name;
  }
  return pick('AI 小部件', 'AI widget');
}

const LEADING_LINE_COMMENT = /^\s*\/\/([^\n]{2,40})(?:\r?\n|$)/;

/** A leading "/* name *\/" on one line or "// name", else "AI 样式". */
export function guessStyleName(code: string): string {
  const m = /^\s*\/\*([^\n*/]{2,40})\*\//.exec(code) ?? LEADING_LINE_COMMENT.exec(code);
  return m?.[1].trim() || pick('AI 样式', 'AI style');
}

/** A leading "// name", else "AI 脚本". */
export function guessScriptName(code: string): string {
  return LEADING_LINE_COMMENT.exec(code)?.[1].trim() || pick('AI 脚本', 'AI script');
}

// ---- common frame ----

function ResultLine({ result }: { result: CardResult }) {
  if (!result) return null;
  return <span className={result.ok ? 'ai-tpl-ok' : 'ai-tpl-err'}>{result.msg}</span>;
}

function Preview({ code }: { code: string }) {
  return <pre className="ai-tpl-pre">{previewText(code)}</pre>;
}

function Badge({ kind, children }: { kind?: 'warn' | 'bare'; children: ReactNode }) {
  return <span className={kind ? `ai-ext-badge ${kind}` : 'ai-ext-badge'}>{children}</span>;
}

function ExtHead({ title, children }: { title: string; children?: ReactNode }) {
  return (
    <div className="ai-ext-head">
      <span>{title}</span>
      {children}
    </div>
  );
}

function Perms({ type }: { type: ExtType }) {
  return (
    <ul className="ai-ext-perms">
      {defaultExtPerms(type).map((p) => (
        <li key={p}>{EXT_PERM_LABELS[p]}</li>
      ))}
    </ul>
  );
}

function Actions({ children, result }: { children: ReactNode; result: CardResult }) {
  return (
    <div className="ai-tpl-actions">
      {children}
      <ResultLine result={result} />
    </div>
  );
}

function Btn({ primary, ...rest }: { primary?: boolean } & React.ButtonHTMLAttributes<HTMLButtonElement>) {
  return <button type="button" className={primary ? 'btn primary' : 'btn'} {...rest} />;
}

function CreativeButton() {
  return <Btn onClick={() => openAiSettings('ai')}>{pick('去开启创造模式', 'Turn on creative mode')}</Btn>;
}

/** A card made of a title, the preview, one writer button and its result. */
function WriterCard({ title, label, code, write }: { title: string; label: string; code: string; write: (code: string) => WriteResult }) {
  const [result, setResult] = useState<CardResult>(null);
  return (
    <div className="ai-tpl-block">
      <div className="ai-tpl-head">{title}</div>
      <Preview code={code} />
      <Actions result={result}>
        <Btn primary onClick={() => setResult(write(code))}>
          {label}
        </Btn>
      </Actions>
    </div>
  );
}

// ---- writer cards ----

/** A block whose card is one writer: the card's title, its button and what the button writes with. */
interface WriterBlock {
  title: [string, string];
  label: [string, string];
  write: (code: string) => WriteResult;
}

const WRITER_BLOCKS: Readonly<Record<string, WriterBlock>> = {
  'velkor-template': {
    title: ['候选协议模板', 'Candidate frame template'],
    label: ['写入协议模板', 'Write template'],
    write: writeTemplateBlock,
  },
  'velkor-card': {
    title: ['生成的控制卡片', 'Generated control cards'],
    label: ['写入控制画布', 'Write to control canvas'],
    write: writeCardBlock,
  },
  'velkor-codec': {
    title: ['自定义协议（指令工厂）', 'Custom codec (command factory)'],
    label: ['写入指令工厂', 'Write to command factory'],
    write: writeCodecBlock,
  },
};

const PRINTF_PLACEHOLDER = /%\d*\.?\d*[dfsxXeEgG]/;

function interpolated(template: string): string {
  try {
    return interpolateVariables(template);
  } catch {
    return template;
  }
}

export function CommandBlock({ code }: { code: string }) {
  const [result, setResult] = useState<CardResult>(null);
  const parsed = parseJson(code);
  const obj = parsed.ok && isPlainObject(parsed.value) ? parsed.value : undefined;
  const template = typeof obj?.template === 'string' ? obj.template : '';
  const script = typeof obj?.script === 'string' ? obj.script : '';
  const placeholder = PRINTF_PLACEHOLDER.test(template);
  const canSend = parsed.ok && template !== '' && !placeholder && script === '';
  const sendOnce = async () => {
    try {
      // the variables' values at the moment of the press
      await connectionStore.sendData(obj?.sendMode === 'hex' ? 'hex' : 'ascii', interpolateVariables(template));
      setResult({ ok: true, msg: pick('已临时发送', 'Sent once') });
    } catch (e) {
      setResult({ ok: false, msg: errorText(e) });
    }
  };
  return (
    <div className="ai-tpl-block">
      <div className="ai-tpl-head">{pick('生成的命令', 'Generated command')}</div>
      <Preview code={code} />
      {template !== '' && (
        <div className="ai-tpl-preview">
          {pick('预览发送内容：', 'Send preview: ')}
          <code>{interpolated(template)}</code>
          {placeholder && (
            <span className="ai-tpl-note">
              {pick(
                '（含 %d/%.2f 占位符，需在命令库/控制画布中配合输入值发送）',
                '(holds %d/%.2f placeholders: send it from the command library or control canvas with input values)',
              )}
            </span>
          )}
        </div>
      )}
      <Actions result={result}>
        <Btn primary onClick={() => setResult(writeCommandBlock(code, { highPriv: true }))}>
          {pick('加入命令库', 'Add to command library')}
        </Btn>
        <Btn
          disabled={!canSend}
          title={
            canSend
              ? pick('不经命令库直接发送一次', 'Send once without the command library')
              : pick(
                  '模板含格式化占位符或脚本，需在命令库/控制画布中配合输入值发送',
                  'The template holds placeholders or a script: send it from the command library or control canvas',
                )
          }
          onClick={() => void sendOnce()}
        >
          {pick('临时发送', 'Send once')}
        </Btn>
      </Actions>
    </div>
  );
}

// ---- actions ----

export function ActionBlock({ code }: { code: string }) {
  const block = parseActionBlock(code);
  const [running, setRunning] = useState(false);
  const [results, setResults] = useState<string[]>([]);
  const busy = useRef(false);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  if (block.error !== null) {
    return (
      <div className="ai-tpl-block">
        <div className="ai-tpl-head">{pick('动作执行', 'Actions')}</div>
        <div className="ai-tpl-err">{block.error}</div>
      </div>
    );
  }
  const run = async () => {
    if (busy.current) return;
    busy.current = true;
    setRunning(true);
    try {
      const r = await runActionBlock(block);
      if (alive.current && r.ran) setResults(r.results);
    } finally {
      busy.current = false;
      if (alive.current) setRunning(false);
    }
  };
  return (
    <div className={block.destructive ? 'ai-tpl-block ai-action-danger' : 'ai-tpl-block'}>
      <ExtHead title={pick(`动作执行 · ${block.steps.length} 步`, `Actions · ${block.steps.length} steps`)}>
        {block.destructive && <Badge kind="warn">{pick('含破坏性操作', 'Destructive')}</Badge>}
      </ExtHead>
      <ol className="ai-action-list">
        {block.steps.map((s, i) => {
          const r = results[i];
          return (
            <li key={i}>
              <code className={DESTRUCTIVE_ACTIONS.has(s.kind as AppActionKind) ? 'danger' : undefined}>{s.kind}</code>
              {Object.keys(s.args).length > 0 && <span className="ai-action-args">{JSON.stringify(s.args)}</span>}
              {r !== undefined && <span className={/^(失败|Failed)/.test(r) ? 'ai-tpl-err' : 'ai-tpl-ok'}>{r}</span>}
            </li>
          );
        })}
      </ol>
      <Actions result={null}>
        <Btn primary disabled={running} onClick={() => void run()}>
          {running ? pick('执行中…', 'Running…') : pick('执行', 'Run')}
        </Btn>
      </Actions>
    </div>
  );
}

// ---- extensions ----

export function WidgetBlock({ code, type }: { code: string; type: 'widget' | 'panel' }) {
  const { aiCreativity } = useSettings();
  const [result, setResult] = useState<CardResult>(null);
  const [installedId, setInstalledId] = useState<string | null>(null);
  const name = guessWidgetName(code);
  const chrome = type === 'widget' ? detectWidgetChrome(code) : undefined;
  const install = () => {
    const id = addExtension({ type, name, html: code, chrome }, true);
    setInstalledId(id);
    if (type === 'widget') {
      setWidgetOpen(id, true);
      setResult({
        ok: true,
        msg:
          chrome === 'none'
            ? pick(
                '已安装并打开无边框浮窗：按住任意处拖动，右键唤出菜单，可弹出为独立桌面小窗',
                'Installed and opened frameless: drag anywhere, right-click for the menu, pop it out as a desktop window',
              )
            : pick(
                '已安装并打开浮窗；可在扩展管理中弹出为桌面挂件',
                'Installed and opened; pop it out as a desktop widget in the extension manager',
              ),
      });
    } else {
      setResult({
        ok: true,
        msg: pick('已安装；可在扩展管理中「加入工作区」', 'Installed; add it to the workspace in the extension manager'),
      });
    }
  };
  const tip = !aiCreativity
    ? CREATIVE_OFF_TIP()
    : type === 'widget'
      ? pick(
          '安装到沙箱运行（安装后自动打开浮窗，可弹出为桌面挂件）',
          'Install it to run sandboxed (it opens floating and can pop out as a desktop widget)',
        )
      : pick('安装后可在扩展管理中「加入工作区」', 'Once installed, add it to the workspace in the extension manager');
  return (
    <div className="ai-tpl-block">
      <ExtHead title={`${type === 'widget' ? pick('沙箱小部件', 'Sandboxed widget') : pick('自定义面板', 'Custom panel')} · ${name}`}>
        {chrome === 'none' && <Badge kind="bare">{pick('无边框形态', 'Frameless')}</Badge>}
        <Badge>{extTypeLabel(type) + pick('扩展', ' extension')}</Badge>
      </ExtHead>
      <Perms type={type} />
      <Preview code={code} />
      <Actions result={result}>
        <Btn primary disabled={!aiCreativity} title={tip} onClick={install}>
          {pick('确认安装', 'Install')}
        </Btn>
        {type === 'panel' && installedId !== null && (
          <Btn onClick={() => requestAddExtensionPanel(installedId)}>{pick('加入工作区', 'Add to workspace')}</Btn>
        )}
        {!aiCreativity && <CreativeButton />}
      </Actions>
    </div>
  );
}

export interface ThemeFields {
  name?: string;
  desc?: string;
  vars?: Record<string, string>;
  css?: string;
}

function themeVars(v: unknown): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [k, x] of Object.entries(v as object)) if (typeof x === 'string' || typeof x === 'number') out[k] = String(x);
  return out;
}

/** The full form {name, desc, vars, css}, or any other object or array as the variables. */
export function parseThemeBlock(code: string): ThemeFields | null {
  const p = parseJson(code);
  if (!p.ok || p.value === null || typeof p.value !== 'object') return null;
  const v = p.value;
  if (!isPlainObject(v) || !('vars' in v || 'css' in v || 'name' in v)) return { vars: themeVars(v) };
  const out: ThemeFields = {};
  if (typeof v.name === 'string') out.name = v.name;
  if (typeof v.desc === 'string') out.desc = v.desc;
  if (v.vars !== null && typeof v.vars === 'object') out.vars = themeVars(v.vars);
  if (typeof v.css === 'string') out.css = v.css;
  return out;
}

export function ThemeBlock({ code }: { code: string }) {
  const { aiCreativity } = useSettings();
  const [result, setResult] = useState<CardResult>(null);
  const theme = parseThemeBlock(code);
  const name = theme?.name || pick('AI 主题', 'AI theme');
  const install = () => {
    if (!theme || (theme.vars === undefined && theme.css === undefined)) return;
    const id = addExtension({ type: 'theme', name, desc: theme.desc, vars: theme.vars, css: theme.css }, true);
    setExtensionEnabled(id, true);
    applyExtensionStyles();
    setResult({
      ok: true,
      msg: pick('主题已启用并生效；可在扩展管理中停用或删除', 'Theme on; turn it off or delete it in the extension manager'),
    });
  };
  return (
    <div className="ai-tpl-block">
      <ExtHead title={`${pick('主题包', 'Theme')} · ${name}`}>
        <Badge>{pick('主题扩展', 'Theme extension')}</Badge>
      </ExtHead>
      {theme?.desc && <div className="ai-tpl-note">{theme.desc}</div>}
      <Perms type="theme" />
      <Preview code={code} />
      <Actions result={result ?? (theme ? null : { ok: false, msg: JSON_FAILED() })}>
        <Btn
          primary
          disabled={!aiCreativity || !theme}
          title={
            aiCreativity
              ? pick('应用配色与整页样式（可在扩展管理停用）', 'Apply the colours and page style (turn it off in the extension manager)')
              : CREATIVE_OFF_TIP()
          }
          onClick={install}
        >
          {pick('确认安装', 'Install')}
        </Btn>
        {!aiCreativity && <CreativeButton />}
      </Actions>
    </div>
  );
}

export function StyleBlock({ code }: { code: string }) {
  const { aiCreativity } = useSettings();
  const [result, setResult] = useState<CardResult>(null);
  const [previewing, setPreviewing] = useState(false);
  const previewOn = useRef(false);
  useEffect(
    () => () => {
      // a preview must not outlive the card that started it
      if (previewOn.current) setStylePreview(null);
    },
    [],
  );
  const setPreview = (on: boolean) => {
    previewOn.current = on;
    setPreviewing(on);
    setStylePreview(on ? code : null);
  };
  const name = guessStyleName(code);
  const installStyle = () => {
    const id = addExtension({ type: 'style', name, css: code }, true);
    setExtensionEnabled(id, true);
  };
  const keep = () => {
    installStyle();
    setPreview(false);
    applyExtensionStyles();
    setResult({ ok: true, msg: pick('样式已保留并生效', 'Style kept and applied') });
  };
  const install = () => {
    installStyle();
    applyExtensionStyles();
    setResult({ ok: true, msg: pick('样式已安装并生效', 'Style installed and applied') });
  };
  return (
    <div className="ai-tpl-block">
      <ExtHead title={`${pick('样式层', 'Style layer')} · ${name}`}>
        <Badge>{pick('样式扩展', 'Style extension')}</Badge>
      </ExtHead>
      <Perms type="style" />
      <Preview code={code} />
      <Actions result={result}>
        {previewing ? (
          <>
            <Btn primary onClick={keep}>
              {pick('保留', 'Keep')}
            </Btn>
            <Btn onClick={() => setPreview(false)}>{pick('撤销预览', 'Undo preview')}</Btn>
          </>
        ) : (
          <Btn
            disabled={!aiCreativity}
            title={
              aiCreativity
                ? pick('临时应用样式（不安装），不满意可撤销', 'Apply it for now without installing; undo it if you do not like it')
                : CREATIVE_OFF_TIP()
            }
            onClick={() => setPreview(true)}
          >
            {pick('预览', 'Preview')}
          </Btn>
        )}
        <Btn
          primary
          disabled={!aiCreativity}
          title={
            aiCreativity
              ? pick('直接安装并应用（可在扩展管理停用）', 'Install and apply it now (turn it off in the extension manager)')
              : CREATIVE_OFF_TIP()
          }
          onClick={install}
        >
          {pick('确认安装', 'Install')}
        </Btn>
        {!aiCreativity && <CreativeButton />}
      </Actions>
    </div>
  );
}

export function scriptInstallQuestion(name: string): string {
  return pick(
    `安装脚本「${name}」？\n\n该脚本将在主界面执行 JS，可读取数据快照、发送数据（受全局发送权限限制）。\n安装后默认停用，启用时还会再次确认。`,
    `Install the script "${name}"?\n\nIt runs JS in the main window and can read the data snapshot and send data (within the global send permission).\nIt is installed turned off, and turning it on asks again.`,
  );
}

export function ScriptBlock({
  code,
  confirm = (t: string) => shell.confirm(t, pick('安装脚本', 'Install script')),
}: {
  code: string;
  confirm?: (text: string) => Promise<boolean>;
}) {
  const { aiCreativity, aiScript } = useSettings();
  const [result, setResult] = useState<CardResult>(null);
  const name = guessScriptName(code);
  const install = async () => {
    if (!(await confirm(scriptInstallQuestion(name)).catch(() => false))) return;
    // installed turned off: nothing runs it before the user turns it on
    addExtension({ type: 'script', name, code }, false);
    setResult({
      ok: true,
      msg: pick('脚本已安装（停用）；到扩展管理中启用', 'Script installed (off); turn it on in the extension manager'),
    });
  };
  const tip = !aiCreativity
    ? CREATIVE_OFF_TIP()
    : !aiScript
      ? pick('请先到 设置 → AI 服务 → 创造模式 开启「允许行为脚本」', 'Allow scripts first under Settings → AI service → Creative mode')
      : pick('安装为停用状态，在扩展管理中启用时还需确认', 'Installed turned off; turning it on in the extension manager asks again');
  return (
    <div className="ai-tpl-block">
      <ExtHead title={`${pick('行为脚本', 'Script')} · ${name}`}>
        <Badge kind="warn">{pick('高权限', 'High privilege')}</Badge>
      </ExtHead>
      <Perms type="script" />
      <Preview code={code} />
      <Actions result={result}>
        <Btn primary disabled={!aiCreativity || !aiScript} title={tip} onClick={() => void install()}>
          {pick('确认安装', 'Install')}
        </Btn>
        {!aiCreativity && <CreativeButton />}
        {aiCreativity && !aiScript && <Btn onClick={() => openAiSettings('ai')}>{pick('去开启脚本权限', 'Allow scripts')}</Btn>}
      </Actions>
    </div>
  );
}

// ---- share packs and unfinished blocks ----

/** A closed "json" or unnamed block that holds the pack's quoted kind word. */
export function isSharePackCode(lang: string, code: string, closed: boolean): boolean {
  return (lang === 'json' || lang === '') && closed && code.includes(`"${PACK_KIND}"`);
}

export function SharePackBlock({ code }: { code: string }) {
  const [result, setResult] = useState<CardResult>(null);
  const p = parseJson(code);
  const v = p.ok && isPlainObject(p.value) ? p.value : undefined;
  const error = !p.ok
    ? JSON_FAILED()
    : v?.kind !== PACK_KIND || !Array.isArray(v.data)
      ? pick('不是有效的扩展分享包（缺 kind/data 字段）', 'Not a valid extension share pack (kind/data missing)')
      : null;
  return (
    <div className="ai-tpl-block">
      <ExtHead title={pick('AI 扩展分享包', 'AI extension share pack')}>
        <Badge kind={error ? 'warn' : undefined}>
          {error ? pick('无效', 'Invalid') : pick(`${(v!.data as unknown[]).length} 个扩展`, `${(v!.data as unknown[]).length} extensions`)}
        </Badge>
      </ExtHead>
      {error ? (
        <div className="ai-error">{error}</div>
      ) : (
        <Actions result={result}>
          <Btn primary onClick={() => setResult(importExtensionPack(code))}>
            {pick('导入分享包', 'Import share pack')}
          </Btn>
        </Actions>
      )}
    </div>
  );
}

export function PendingBlock({ code }: { code: string }) {
  const lines = code === '' ? 0 : code.split('\n').length;
  return (
    <div className="ai-tpl-block ai-tpl-pending">
      <ExtHead title={pick('内容生成中…', 'Generating…')}>
        <Badge>{pick('流式', 'Streaming')}</Badge>
      </ExtHead>
      <pre className="ai-tpl-pre">{code.length > PENDING_TAIL_CHARS ? `…${code.slice(-PENDING_TAIL_CHARS)}` : code}</pre>
      <div className="ai-tpl-note">
        {pick(
          `已生成 ${lines} 行，输出完成后自动出现安装/执行按钮`,
          `${lines} lines so far; the install / run buttons appear once it is complete`,
        )}
      </div>
    </div>
  );
}

/** The card of a block language, or null for plain code. */
export function blockCard(lang: string, code: string): ReactNode | null {
  const writer = Object.hasOwn(WRITER_BLOCKS, lang) ? WRITER_BLOCKS[lang] : undefined;
  if (writer) return <WriterCard title={pick(...writer.title)} label={pick(...writer.label)} code={code} write={writer.write} />;
  switch (lang) {
    case 'velkor-command':
      return <CommandBlock code={code} />;
    case 'velkor-action':
      return <ActionBlock code={code} />;
    case 'velkor-widget':
      return <WidgetBlock code={code} type="widget" />;
    case 'velkor-panel':
      return <WidgetBlock code={code} type="panel" />;
    case 'velkor-theme':
      return <ThemeBlock code={code} />;
    case 'velkor-style':
      return <StyleBlock code={code} />;
    case 'velkor-script':
      return <ScriptBlock code={code} />;
    default:
      return null;
  }
}
