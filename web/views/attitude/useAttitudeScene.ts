// The attitude scene's life: three.js loaded on first build, the model chosen
// (a file model that cannot be had falls back to the built-in one), and the
// drawing loop that turns the model toward the live attitude at up to 30 frames a
// second, asleep while the view is out of sight. A theme change rebuilds the scene.
import { useEffect, useRef, useState } from 'react';
import { translate } from '../../shell/i18n';
import { SMOOTHING_DT_MAX, eulerToQuat, normalizeQuat, smoothingFraction } from './attitudeMath';
import { loadErrorText, modelBytes, parseModel, placeModel, type Heading, type ModelKind } from './attitudeModels';
import { createAttitudeScene, sceneColors, type AttitudeScene, type SceneContent } from './attitudeScene';
import { getAttitudeState, liveAttitude } from './attitudeStore';
import { T } from './attitudeTexts';

const FRAME_MS = 1000 / 30;

/** The status line: the angles as received, one decimal, two spaces apart. */
export function hudText(): string {
  if (!liveAttitude.has) return T.waiting();
  const f = (v: number) => v.toFixed(1);
  return `R ${f(liveAttitude.roll)}°  P ${f(liveAttitude.pitch)}°  Y ${f(liveAttitude.yaw)}°`;
}

/** Whether this window can create a WebGL 2 context at all (the drawing needs one). */
export function webglAvailable(): boolean {
  try {
    const gl = document.createElement('canvas').getContext('webgl2');
    gl?.getExtension('WEBGL_lose_context')?.loseContext();
    return gl !== null;
  } catch {
    return false;
  }
}

/** Why the scene could not be built: WebGL itself cannot start, or another failure. */
export type SceneFailure = { noWebgl: true } | { noWebgl: false; message: string };

export function sceneFailure(e: unknown, canDraw: () => boolean = webglAvailable): SceneFailure {
  return canDraw() ? { noWebgl: false, message: loadErrorText(e) } : { noWebgl: true };
}

/** The message line for it, in the user's language: what is missing and what to do, where WebGL cannot start. */
export function sceneFailureText(f: SceneFailure): string {
  return f.noWebgl ? translate('v3d.noWebgl') : translate('v3d.failed', { message: f.message });
}

export interface SceneChoice {
  kind: ModelKind;
  heading: Heading;
  /** changes with every import, so a new file at the same path is shown too */
  importRev: number;
  theme: string | null;
}

/** The scene content for a choice; a file model that cannot be had falls back to the "uav". */
async function sceneContent(
  three: typeof import('three'),
  { kind, heading }: SceneChoice,
  onLoadError: (m: string) => void,
): Promise<SceneContent> {
  if (kind === 'uav' || kind === 'cube') return { builtin: kind };
  try {
    return { object: placeModel(three, await parseModel(three, await modelBytes(kind)), heading) };
  } catch (e) {
    onLoadError(loadErrorText(e));
    return { builtin: 'uav' };
  }
}

export function useAttitudeScene(
  host: React.RefObject<HTMLDivElement | null>,
  hud: React.RefObject<HTMLSpanElement | null>,
  choice: SceneChoice,
  onLoadError: (m: string) => void,
) {
  const { kind, heading, importRev, theme } = choice;
  const loadError = useRef(onLoadError);
  loadError.current = onLoadError;
  const sceneRef = useRef<AttitudeScene | null>(null);
  const [error, setError] = useState<SceneFailure | null>(null);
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
        if (!cancelled) setError(sceneFailure(e));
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
export function useThemeAttr(): string | null {
  const [theme, setTheme] = useState(() => document.documentElement.getAttribute('data-theme'));
  useEffect(() => {
    const mo = new MutationObserver(() => setTheme(document.documentElement.getAttribute('data-theme')));
    mo.observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme'] });
    return () => mo.disconnect();
  }, []);
  return theme;
}
