// The 3D attitude view: the model turned by the bound fields (Euler angles or a
// quaternion), a toolbar for the model and the view, and the binding controls.
// three.js is loaded when the panel is first built; the drawing loop reads the
// live attitude and the current config on every drawn frame.
import { useEffect, useRef, useState } from 'react';
import { FlyoutMenu } from '../../shell/ui/FlyoutMenu';
import { pick } from '../../shell/i18n';
import { shell } from '../../shell/ipc/ipc';
import { useSettings } from '../../shell/settings/appSettings';
import { SMOOTHING_DT_MAX, eulerToQuat, normalizeQuat, smoothingFraction } from './attitudeMath';
import {
  HEADINGS,
  importModelFile,
  loadErrorText,
  modelBytes,
  parseModel,
  placeModel,
  readCustomModel,
  readHeading,
  readModelKind,
  writeHeading,
  writeModelKind,
  type CustomModel,
  type Heading,
  type ModelKind,
} from './attitudeModels';
import { createAttitudeScene, sceneColors, type AttitudeScene, type SceneContent } from './attitudeScene';
import {
  EULER_KEYS,
  EULER_ORDERS,
  FIELD_TYPE_TAGS,
  QUATERNION_KEYS,
  autoBindAttitude,
  bindableFields,
  getAttitudeState,
  liveAttitude,
  updateAttitudeConfig,
  useAttitudeState,
  type AttitudeBindingKey,
  type EulerOrder,
} from './attitudeStore';
import { useRulesState } from '../templates/templateStore';
import type { FrameTemplate } from '../templates/ruleModel';
import './attitude.css';

const FRAME_MS = 1000 / 30;

const T = {
  waiting: () => pick('等待姿态数据…', 'Waiting for attitude data…'),
  loading: () => pick('正在加载 3D 组件…', 'Loading 3D components…'),
  failed: (m: string) => pick(`3D 视图无法启动：${m}`, `The 3D view cannot start: ${m}`),
  model: () => pick('模型', 'Model'),
  models: (): Record<Exclude<ModelKind, 'custom'>, string> => ({
    uav: pick('四轴飞行器', 'Quadcopter'),
    cube: pick('立方体', 'Cube'),
    cesium: pick('四轴 · 精细', 'Quadcopter · detailed'),
  }),
  customModel: (name: string) => pick(`外部模型 · ${name}`, `Imported model · ${name}`),
  importModel: () => pick('导入模型', 'Import model'),
  importTitle: () => pick('导入外部 GLB/GLTF 模型', 'Import an outside GLB/GLTF model'),
  importDialog: () => pick('选择 3D 模型（建议 GLB）', 'Choose a 3D model (GLB recommended)'),
  importFilter: () => pick('3D 模型', '3D models'),
  importFailed: (m: string) => pick(`导入失败：${m}`, `Import failed: ${m}`),
  loadFailed: (m: string) => pick(`模型加载失败：${m}（已回退内置四轴）`, `The model could not be loaded: ${m} (showing the built-in quadcopter)`),
  heading: () => pick('机头朝向修正（绕竖直轴旋转）', 'Nose direction correction (about the vertical axis)'),
  headings: (): Record<Heading, string> => ({ 0: pick('机头 +X', 'Nose +X'), 90: pick('机头 +Z', 'Nose +Z'), 180: pick('机头 -X', 'Nose -X'), 270: pick('机头 -Z', 'Nose -Z') }),
  reset: () => pick('复位视角', 'Reset view'),
  resetTitle: () => pick('复位观察视角', 'Reset the camera'),
  template: () => pick('模板', 'Template'),
  templateTitle: () => pick('选择后自动按字段名匹配姿态字段', 'Choosing one binds the attitude fields by name'),
  noTemplate: () => pick('— 选择协议模板 —', '— Choose a template —'),
  euler: () => pick('欧拉角', 'Euler angles'),
  quat: () => pick('四元数', 'Quaternion'),
  auto: () => pick('自动匹配', 'Auto bind'),
  autoTitle: () => pick('按字段名关键词自动匹配（roll/pitch/yaw 或 qw/qx/qy/qz）', 'Bind by field-name keywords (roll/pitch/yaw or qw/qx/qy/qz)'),
  order: () => pick('顺序', 'Order'),
  orderTitle: () => pick('欧拉角旋转顺序（惯导常用 ZYX）', 'Euler rotation order (inertial units mostly use ZYX)'),
  invert: () => pick('取反', 'Invert'),
  invertTitle: (axis: string) => pick(`反转 ${axis} 轴角度`, `Invert the ${axis} axis angle`),
  unbound: () => pick('未绑定（点击选择，可跨已启用模板）', 'Not bound (click to choose; any enabled template)'),
  stale: () => pick('已失效', 'Gone'),
  staleTitle: () => pick('绑定的模板或字段不存在，请重新选择', 'The bound template or field no longer exists; choose again'),
  chooseTpl: () => pick('选择模板', 'Choose a template'),
  clear: () => pick('清除绑定', 'Clear binding'),
  enabled: () => pick('已启用模板', 'Enabled templates'),
  noEnabled: () => pick('暂无已启用模板', 'No enabled templates'),
  back: () => pick('返回', 'Back'),
  unknownTpl: () => pick('未知模板', 'Unknown template'),
  numeric: () => pick('数值字段', 'Numeric fields'),
};

const BUTTON_LABELS: Record<AttitudeBindingKey, string> = { roll: 'Roll', pitch: 'Pitch', yaw: 'Yaw', qw: 'W', qx: 'X', qy: 'Y', qz: 'Z' };

/** The status line: the angles as received, one decimal, two spaces apart. */
export function hudText(): string {
  if (!liveAttitude.has) return T.waiting();
  const f = (v: number) => v.toFixed(1);
  return `R ${f(liveAttitude.roll)}°  P ${f(liveAttitude.pitch)}°  Y ${f(liveAttitude.yaw)}°`;
}

interface SceneChoice {
  kind: ModelKind;
  heading: Heading;
  /** changes with every import, so a new file at the same path is shown too */
  importRev: number;
  theme: string | null;
}

/** The scene content for a choice; a file model that cannot be had falls back to the "uav". */
async function sceneContent(three: typeof import('three'), { kind, heading }: SceneChoice, onLoadError: (m: string) => void): Promise<SceneContent> {
  if (kind === 'uav' || kind === 'cube') return { builtin: kind };
  try {
    return { object: placeModel(three, await parseModel(three, await modelBytes(kind)), heading) };
  } catch (e) {
    onLoadError(loadErrorText(e));
    return { builtin: 'uav' };
  }
}

function useAttitudeScene(
  host: React.RefObject<HTMLDivElement | null>,
  hud: React.RefObject<HTMLSpanElement | null>,
  choice: SceneChoice,
  onLoadError: (m: string) => void,
) {
  const { kind, heading, importRev, theme } = choice;
  const loadError = useRef(onLoadError);
  loadError.current = onLoadError;
  const sceneRef = useRef<AttitudeScene | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [ready, setReady] = useState(false);

  useEffect(() => {
    const el = host.current;
    if (!el) return;
    let cancelled = false;
    let raf = 0;
    let visible = true;
    let io: IntersectionObserver | null = null;
    let ro: ResizeObserver | null = null;
    setReady(false);
    void (async () => {
      let three: typeof import('three');
      let OrbitControls: typeof import('three/examples/jsm/controls/OrbitControls.js').OrbitControls;
      try {
        three = await import('three');
        ({ OrbitControls } = await import('three/examples/jsm/controls/OrbitControls.js'));
        if (cancelled) return;
        const content = await sceneContent(three, choice, (m) => !cancelled && loadError.current(m));
        // a newer build overtook this one while the model loaded
        if (cancelled) return;
        sceneRef.current = createAttitudeScene(three, OrbitControls, el, content, sceneColors());
      } catch (e) {
        if (!cancelled) setError(String(e instanceof Error ? e.message : e));
        return;
      }
      const s = sceneRef.current;
      setReady(true);
      s.resize(el.clientWidth, el.clientHeight);
      ro = new ResizeObserver(() => s.resize(el.clientWidth, el.clientHeight));
      ro.observe(el);
      io = new IntersectionObserver((entries) => {
        for (const e of entries) visible = e.isIntersecting;
        // out of sight the loop sleeps without asking for frames; it wakes when seen again
        if (visible && !raf && !cancelled) raf = requestAnimationFrame(draw);
      });
      io.observe(el);
      const target = new three.Quaternion();
      let last = 0;
      const draw = (now: number) => {
        raf = visible ? requestAnimationFrame(draw) : 0;
        if (!visible || now - last < FRAME_MS) return;
        const dt = Math.min(last ? (now - last) / 1000 : SMOOTHING_DT_MAX, SMOOTHING_DT_MAX);
        last = now;
        const cfg = getAttitudeState().config;
        const q =
          cfg.mode === 'euler'
            ? eulerToQuat({ ...liveAttitude, order: cfg.order, invertX: cfg.invertX, invertY: cfg.invertY, invertZ: cfg.invertZ })
            : normalizeQuat({ w: liveAttitude.qw, x: liveAttitude.qx, y: liveAttitude.qy, z: liveAttitude.qz });
        target.set(q.x, q.y, q.z, q.w);
        s.controls.update();
        // slerp takes the shorter arc itself
        s.model.quaternion.slerp(target, smoothingFraction(dt));
        s.spin(dt);
        if (hud.current) hud.current.textContent = hudText();
        s.renderer.render(s.scene, s.camera);
      };
      raf = requestAnimationFrame(draw);
    })();
    return () => {
      cancelled = true;
      cancelAnimationFrame(raf);
      io?.disconnect();
      ro?.disconnect();
      sceneRef.current?.dispose();
      sceneRef.current = null;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the choice's parts are the deps
  }, [host, hud, kind, heading, importRev, theme]);

  return { sceneRef, error, ready };
}

/** Follows the page root's "data-theme" attribute so the scene can take the new colours. */
function useThemeAttr(): string | null {
  const [theme, setTheme] = useState(() => document.documentElement.getAttribute('data-theme'));
  useEffect(() => {
    const mo = new MutationObserver(() => setTheme(document.documentElement.getAttribute('data-theme')));
    mo.observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme'] });
    return () => mo.disconnect();
  }, []);
  return theme;
}

interface MenuState {
  key: AttitudeBindingKey;
  anchor: HTMLElement;
  tplId: string | null;
}

function BindingMenu({ menu, templates, zoom, onLevel, onClose }: {
  menu: MenuState;
  templates: readonly FrameTemplate[];
  zoom: number;
  onLevel: (tplId: string | null) => void;
  onClose: () => void;
}) {
  const current = getAttitudeState().config[menu.key];
  const mark = (on: boolean) => (on ? '●' : '○');
  const tpl = menu.tplId === null ? null : templates.find((t) => t.id === menu.tplId);
  return (
    <FlyoutMenu anchor={menu.anchor} zoom={zoom} minWidth={190}>
      <div data-testid="v3d-menu">
        {menu.tplId === null ? (
          <>
            <div className="ctx-title">{T.chooseTpl()}</div>
            <div className="ctx-item" onClick={() => { updateAttitudeConfig({ [menu.key]: null }); onClose(); }}>
              <span>{mark(current === null)}</span>
              <span className="ctx-label">{T.clear()}</span>
            </div>
            <div className="ctx-group">{T.enabled()}</div>
            {templates.filter((t) => t.enabled).map((t) => (
              <div key={t.id} className="ctx-item" data-tpl={t.id} onClick={() => onLevel(t.id)}>
                <span className="v3d-dot" style={{ background: t.color }} />
                <span className="ctx-label">{t.name}</span>
                <span className="ctx-right">›</span>
              </div>
            ))}
            {!templates.some((t) => t.enabled) && <div className="ctx-item disabled">{T.noEnabled()}</div>}
          </>
        ) : (
          <>
            <div className="ctx-title">
              <button type="button" className="v3d-back" onClick={() => onLevel(null)}>{T.back()}</button> / {tpl?.name ?? T.unknownTpl()}
            </div>
            <div className="ctx-group">{T.numeric()}</div>
            {bindableFields(tpl?.fields ?? []).map((f) => (
              <div
                key={f.id}
                className="ctx-item"
                data-field={f.id}
                onClick={() => { updateAttitudeConfig({ [menu.key]: { tplId: menu.tplId!, fieldId: f.id } }); onClose(); }}
              >
                <span>{mark(current?.tplId === menu.tplId && current?.fieldId === f.id)}</span>
                <span className="ctx-label">{f.name}</span>
                <span className="ctx-right">{FIELD_TYPE_TAGS[f.type] ?? ''}</span>
              </div>
            ))}
          </>
        )}
      </div>
    </FlyoutMenu>
  );
}

export function AttitudePanel() {
  const host = useRef<HTMLDivElement>(null);
  const hud = useRef<HTMLSpanElement>(null);
  const [kind, setKind] = useState<ModelKind>(readModelKind);
  const [heading, setHeading] = useState<Heading>(readHeading);
  const [custom, setCustom] = useState<CustomModel | null>(readCustomModel);
  const [importRev, setImportRev] = useState(0);
  const [loadMsg, setLoadMsg] = useState<string | null>(null);
  const theme = useThemeAttr();
  const { sceneRef, error } = useAttitudeScene(host, hud, { kind, heading, importRev, theme }, (m) => setLoadMsg(T.loadFailed(m)));

  const chooseModel = (v: ModelKind) => {
    writeModelKind(v);
    setLoadMsg(null);
    setKind(v);
  };

  const importModel = async () => {
    const path = await shell.openDialog({ title: T.importDialog(), filters: [{ name: T.importFilter(), extensions: ['glb', 'gltf'] }] });
    if (!path) return;
    try {
      setCustom(await importModelFile(path));
    } catch (e) {
      // the model shown stays as it was
      setLoadMsg(T.importFailed(loadErrorText(e)));
      return;
    }
    chooseModel('custom');
    setImportRev((r) => r + 1);
  };
  const { config } = useAttitudeState();
  const templates = useRulesState().rules.templates;
  const zoom = useSettings().zoom / 100;
  const [menu, setMenu] = useState<MenuState | null>(null);

  useEffect(() => {
    if (!menu) return;
    const close = () => setMenu(null);
    const t = setTimeout(() => document.addEventListener('click', close), 0);
    return () => {
      clearTimeout(t);
      document.removeEventListener('click', close);
    };
  }, [menu]);

  const bindTemplate = (tplId: string) => {
    const tpl = templates.find((t) => t.id === tplId);
    updateAttitudeConfig(tpl ? { templateId: tplId, ...autoBindAttitude(tplId, bindableFields(tpl.fields)) } : { templateId: tplId });
  };

  const bindingButton = (key: AttitudeBindingKey) => {
    const b = config[key];
    const tpl = b ? templates.find((t) => t.id === b.tplId) : undefined;
    const field = b ? tpl?.fields.find((f) => f.id === b.fieldId) : undefined;
    const label = !b ? '—' : field ? field.name : T.stale();
    const title = !b ? T.unbound() : field ? `${tpl!.name} · ${field.name}` : T.staleTitle();
    return (
      <span key={key} className="v3d-bind">
        <span className="v3d-bind-name">{BUTTON_LABELS[key]}</span>
        <button
          type="button"
          data-testid={`v3d-bind-${key}`}
          className={!b ? 'dim' : field ? '' : 'stale'}
          title={title}
          onClick={(e) => {
            e.stopPropagation();
            const anchor = e.currentTarget;
            setMenu((m) => (m?.key === key ? null : { key, anchor, tplId: null }));
          }}
        >
          {label}
        </button>
      </span>
    );
  };

  return (
    <div className="v3d" data-testid="panel-view3d">
      <div className="v3d-toolbar">
        <select
          data-testid="v3d-model"
          title={T.model()}
          value={kind === 'custom' && !custom ? 'uav' : kind}
          onChange={(e) => chooseModel(e.target.value as ModelKind)}
        >
          {Object.entries(T.models()).map(([m, label]) => (
            <option key={m} value={m}>{label}</option>
          ))}
          {custom && <option value="custom">{T.customModel(custom.name)}</option>}
        </select>
        <button type="button" data-testid="v3d-import" title={T.importTitle()} onClick={() => void importModel()}>{T.importModel()}</button>
        {(kind === 'cesium' || kind === 'custom') && (
          <select
            data-testid="v3d-heading"
            title={T.heading()}
            value={heading}
            onChange={(e) => {
              const h = Number(e.target.value) as Heading;
              writeHeading(h);
              setHeading(h);
            }}
          >
            {HEADINGS.map((h) => (
              <option key={h} value={h}>{T.headings()[h]}</option>
            ))}
          </select>
        )}
        <button type="button" title={T.resetTitle()} onClick={() => sceneRef.current?.resetView()}>{T.reset()}</button>
        <span ref={hud} className="v3d-hud" data-testid="v3d-hud">{T.waiting()}</span>
      </div>
      <div ref={host} className="v3d-canvas" data-testid="v3d-canvas" />
      {error && <div className="v3d-msg" role="alert">{T.failed(error)}</div>}
      {loadMsg && <div className="v3d-msg" role="alert" data-testid="v3d-load-msg">{loadMsg}</div>}
      <div className="v3d-controls">
        <label title={T.templateTitle()}>
          {T.template()}
          <select data-testid="v3d-template" value={config.templateId} onChange={(e) => bindTemplate(e.target.value)}>
            <option value="">{T.noTemplate()}</option>
            {templates.map((t) => (
              <option key={t.id} value={t.id}>{t.name}</option>
            ))}
          </select>
        </label>
        <button type="button" className={config.mode === 'euler' ? 'warn' : ''} onClick={() => updateAttitudeConfig({ mode: 'euler' })}>{T.euler()}</button>
        <button type="button" className={config.mode !== 'euler' ? 'warn' : ''} onClick={() => updateAttitudeConfig({ mode: 'quaternion' })}>{T.quat()}</button>
        <button type="button" data-testid="v3d-auto" title={T.autoTitle()} onClick={() => config.templateId && bindTemplate(config.templateId)}>{T.auto()}</button>
        <div className="v3d-binds">
          {(config.mode === 'euler' ? EULER_KEYS : QUATERNION_KEYS).map(bindingButton)}
        </div>
        {config.mode === 'euler' && (
          <>
            <label title={T.orderTitle()}>
              {T.order()}
              <select data-testid="v3d-order" value={config.order} onChange={(e) => updateAttitudeConfig({ order: e.target.value as EulerOrder })}>
                {EULER_ORDERS.map((o) => (
                  <option key={o} value={o}>{o}</option>
                ))}
              </select>
            </label>
            <span>{T.invert()}</span>
            {(['X', 'Y', 'Z'] as const).map((axis) => {
              const k = `invert${axis}` as const;
              return (
                <button key={axis} type="button" data-testid={`v3d-inv-${axis}`} className={config[k] ? 'on' : ''} title={T.invertTitle(axis)} onClick={() => updateAttitudeConfig({ [k]: !config[k] })}>
                  {axis}
                </button>
              );
            })}
          </>
        )}
      </div>
      {menu && (
        <BindingMenu
          menu={menu}
          templates={templates}
          zoom={zoom}
          onLevel={(tplId) => setMenu({ ...menu, tplId })}
          onClose={() => setMenu(null)}
        />
      )}
    </div>
  );
}
