// The video view: still images cut straight out of the received bytes (JPEG runs or
// RAW frames), shown live with the newest 12 in a strip. It listens to received chunks
// only while it is open; images can be zoomed, panned, mirrored, flipped, paused,
// looked back at (the chosen image itself is held) and downloaded.
import { useEffect, useMemo, useRef, useState } from 'react';
import { subscribeRx } from '../../shell/ipc/channelClient';
import { pick, useLocale } from '../../shell/i18n';
import { EmptyState } from '../common/EmptyState';
import { useCommittedText } from '../common/formHelpers';
import { VideoCounters, VideoCutter } from './videoCutter';
import { PIXEL_FORMATS, loadVideoConfig, saveVideoConfig, settingNumber, type PixelFormat, type VideoConfig } from './videoConfig';
import { VideoImageList, frameFileName, type VideoImage } from './videoImages';
import './video.css';

const STATS_MS = 500;
const ZOOM_MIN = 0.2;
const ZOOM_MAX = 8;
const LINE_PX = 33;

const T = {
  pause: () => pick('暂停', 'Pause'),
  resume: () => pick('继续', 'Resume'),
  save: () => pick('保存当前显示的帧', 'Save the image shown'),
  mirror: () => pick('水平镜像', 'Mirror horizontally'),
  flip: () => pick('垂直翻转', 'Flip vertically'),
  settings: () => pick('解析设置（JPEG 自动 / RAW 自定义帧）', 'Cutting settings (JPEG automatic / RAW custom frames)'),
  clear: () => pick('清空全部帧', 'Clear all images'),
  stat: (fps: number, count: number, bytes: number) =>
    pick(`${fps.toFixed(1)} FPS · 共 ${count} 帧 · ${bytes} B`, `${fps.toFixed(1)} FPS · ${count} images · ${bytes} B`),
  dropped: (n: number) => pick(` · 丢弃 ${n}`, ` · dropped ${n}`),
  zoomTag: (pct: number) => pick(`${pct}% · 双击复位`, `${pct}% · double-click resets`),
  paused: () => pick('已暂停', 'Paused'),
  lookBack: () => pick('回看中 · 点击「实时」返回', 'Looking back · click "Live" to return'),
  live: () => pick('实时', 'Live'),
  emptyTitle: () => pick('等待图传数据', 'Waiting for video data'),
  emptyHints: () => [
    pick(
      '默认自动识别 JPEG 图片流（FFD8FF … FFD9），串口 / TCP / UDP 通吃',
      'JPEG image streams (FFD8FF … FFD9) are found by default, over serial, TCP or UDP',
    ),
    pick(
      'RAW 灰度 / RGB 传感器请在「解析设置」中配置帧头与分辨率',
      'For RAW gray / RGB sensors set the header and size in the cutting settings',
    ),
  ],
  dialog: () => pick('图传解析设置', 'Video cutting settings'),
  format: () => pick('格式', 'Format'),
  jpegMode: () => pick('JPEG 自动识别', 'JPEG, automatic'),
  rawMode: () => pick('RAW 自定义帧', 'RAW custom frames'),
  head: () => pick('帧头 HEX', 'Header HEX'),
  width: () => pick('宽度', 'Width'),
  height: () => pick('高度', 'Height'),
  fromFrame: () => pick('帧内 u16 偏移', 'u16 at offset in frame'),
  fixed: () => pick('固定值', 'Fixed value'),
  pixel: () => pick('像素格式', 'Pixel format'),
  pixels: (): Record<PixelFormat, string> => ({
    gray8: pick('灰度 GRAY8（1B/像素）', 'Gray GRAY8 (1 B/pixel)'),
    rgb565: pick('RGB565（2B/像素）', 'RGB565 (2 B/pixel)'),
    rgb888: pick('RGB888（3B/像素）', 'RGB888 (3 B/pixel)'),
  }),
  order: () => pick('字节序', 'Byte order'),
  le: () => pick('小端 LE', 'Little-endian LE'),
  be: () => pick('大端 BE', 'Big-endian BE'),
  note: () =>
    pick(
      '帧契约：帧头后紧跟像素数据；宽高可从帧内偏移读 u16 或用固定值',
      'Frame layout: pixel data follows the header; width and height are a u16 at an offset in the frame or fixed values',
    ),
  done: () => pick('完成', 'Done'),
};

const FIXED_DEFAULT = { fixedW: 320, fixedH: 240 } as const;

interface Stats {
  fps: number;
  count: number;
  bytes: number;
  dropped: number;
}

interface View {
  zoom: number;
  x: number;
  y: number;
}

/** A number field that takes a comma as decimal point and keeps its value on text that is no number. */
function NumberField({ value, onCommit, testId }: { value: number; onCommit: (n: number) => void; testId: string }) {
  const input = useCommittedText(String(value), (text) => {
    const n = Number(text.trim().replace(',', '.'));
    if (text.trim() !== '' && Number.isFinite(n)) onCommit(settingNumber(n));
  });
  return <input className="input video-num" data-testid={testId} {...input} />;
}

function SizeRow({
  label,
  cfg,
  fixedKey,
  offKey,
  onChange,
}: {
  label: string;
  cfg: VideoConfig;
  fixedKey: 'fixedW' | 'fixedH';
  offKey: 'wOff' | 'hOff';
  onChange: (p: Partial<VideoConfig>) => void;
}) {
  const fixed = cfg[fixedKey] > 0;
  return (
    <div className="form-row">
      <label>{label}</label>
      <select
        className="input"
        data-testid={`video-${fixedKey}-mode`}
        value={fixed ? 'fixed' : 'frame'}
        onChange={(e) => onChange({ [fixedKey]: e.target.value === 'fixed' ? FIXED_DEFAULT[fixedKey] : 0 })}
      >
        <option value="frame">{T.fromFrame()}</option>
        <option value="fixed">{T.fixed()}</option>
      </select>
      <NumberField
        testId={`video-${fixedKey}`}
        value={fixed ? cfg[fixedKey] : cfg[offKey]}
        onCommit={(n) => onChange(fixed ? { [fixedKey]: n } : { [offKey]: n })}
      />
    </div>
  );
}

function SettingsDialog({
  cfg,
  onChange,
  onClose,
}: {
  cfg: VideoConfig;
  onChange: (p: Partial<VideoConfig>) => void;
  onClose: () => void;
}) {
  const box = useRef<HTMLDivElement>(null);
  const [head, setHead] = useState(cfg.head);
  useEffect(() => {
    const down = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) onClose();
    };
    document.addEventListener('mousedown', down);
    return () => document.removeEventListener('mousedown', down);
  }, [onClose]);
  const takeHead = () => head !== cfg.head && onChange({ head });
  return (
    <div className="video-dialog" ref={box} data-testid="video-dialog" role="dialog" aria-label={T.dialog()}>
      <div className="video-dialog-title">{T.dialog()}</div>
      <div className="form-row">
        <label>{T.format()}</label>
        <select
          className="input"
          data-testid="video-mode"
          value={cfg.mode}
          onChange={(e) => onChange({ mode: e.target.value === 'raw' ? 'raw' : 'jpeg' })}
        >
          <option value="jpeg">{T.jpegMode()}</option>
          <option value="raw">{T.rawMode()}</option>
        </select>
      </div>
      {cfg.mode === 'raw' && (
        <>
          <div className="form-row">
            <label>{T.head()}</label>
            <input
              className="input"
              data-testid="video-head"
              placeholder="5A A5"
              value={head}
              onChange={(e) => setHead(e.target.value)}
              onBlur={takeHead}
              onKeyDown={(e) => e.key === 'Enter' && takeHead()}
            />
          </div>
          <SizeRow label={T.width()} cfg={cfg} fixedKey="fixedW" offKey="wOff" onChange={onChange} />
          <SizeRow label={T.height()} cfg={cfg} fixedKey="fixedH" offKey="hOff" onChange={onChange} />
          <div className="form-row">
            <label>{T.pixel()}</label>
            <select
              className="input"
              data-testid="video-pix"
              value={cfg.pix}
              onChange={(e) => onChange({ pix: e.target.value as PixelFormat })}
            >
              {PIXEL_FORMATS.map((p) => (
                <option key={p} value={p}>
                  {T.pixels()[p]}
                </option>
              ))}
            </select>
            <span className="video-dim">{T.order()}</span>
            <select
              className="input"
              data-testid="video-be"
              value={cfg.be ? 'be' : 'le'}
              onChange={(e) => onChange({ be: e.target.value === 'be' })}
            >
              <option value="le">{T.le()}</option>
              <option value="be">{T.be()}</option>
            </select>
          </div>
          <div className="video-note">{T.note()}</div>
        </>
      )}
      <div className="video-dialog-foot">
        <button type="button" className="btn primary" onClick={onClose}>
          {T.done()}
        </button>
      </div>
    </div>
  );
}

function download(img: VideoImage): void {
  const a = document.createElement('a');
  a.href = img.url;
  a.download = frameFileName(img);
  a.click();
}

export function VideoPanel() {
  useLocale();
  const [cfg, setCfg] = useState<VideoConfig>(loadVideoConfig);
  const cutter = useMemo(() => new VideoCutter(cfg), []); // eslint-disable-line react-hooks/exhaustive-deps -- settings reach it through reset
  const counters = useMemo(() => new VideoCounters(), []);
  const [, setVersion] = useState(0);
  const images = useMemo(() => {
    let raf = 0;
    // one render per animation frame however fast images arrive
    return new VideoImageList(() => {
      if (!raf)
        raf = requestAnimationFrame(() => {
          raf = 0;
          setVersion((v) => v + 1);
        });
    });
  }, []);
  const [paused, setPaused] = useState(false);
  const pausedRef = useRef(false);
  const [held, setHeld] = useState<number | null>(null);
  const [mirror, setMirror] = useState(false);
  const [flip, setFlip] = useState(false);
  const [view, setView] = useState<View>({ zoom: 1, x: 0, y: 0 });
  const [stats, setStats] = useState<Stats>({ fps: 0, count: 0, bytes: 0, dropped: 0 });
  const [settingsOpen, setSettingsOpen] = useState(false);
  const stage = useRef<HTMLDivElement>(null);
  const drag = useRef<{ id: number; x: number; y: number } | null>(null);
  const [dragging, setDragging] = useState(false);

  useEffect(() => {
    const off = subscribeRx((chunk) => {
      if (pausedRef.current) return;
      const now = Date.now();
      for (const img of cutter.push(chunk.bytes)) {
        counters.add(img.size, now);
        images.add(img, now);
      }
    });
    const tick = () => setStats({ fps: counters.fps(Date.now()), count: counters.count, bytes: counters.bytes, dropped: cutter.dropped });
    const timer = setInterval(tick, STATS_MS);
    return () => {
      off();
      clearInterval(timer);
      images.clear();
      cutter.reset();
    };
  }, [cutter, counters, images]);

  // the wheel zooms about the pointer; it must be able to stop the page from scrolling
  useEffect(() => {
    const el = stage.current;
    if (!el) return;
    const wheel = (e: WheelEvent) => {
      e.preventDefault();
      const dy = e.deltaMode === 1 ? e.deltaY * LINE_PX : e.deltaY;
      const r = el.getBoundingClientRect();
      const cx = e.clientX - (r.left + r.width / 2);
      const cy = e.clientY - (r.top + r.height / 2);
      setView((v) => {
        const zoom = Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, v.zoom * Math.exp(-0.0012 * dy)));
        const k = zoom / v.zoom;
        return { zoom, x: cx - (cx - v.x) * k, y: cy - (cy - v.y) * k };
      });
    };
    el.addEventListener('wheel', wheel, { passive: false });
    return () => el.removeEventListener('wheel', wheel);
  }, []);

  const list = images.list;
  const newest = list.length ? list[list.length - 1] : null;
  // a held image that has left the list counts as live again
  const heldImage = held === null ? undefined : list.find((i) => i.id === held);
  const shown = paused ? newest : (heldImage ?? newest);
  const marked = paused ? newest : heldImage;
  const lookingBack = !paused && heldImage !== undefined && heldImage !== newest;

  const changeConfig = (p: Partial<VideoConfig>) => {
    const next = { ...cfg, ...p };
    saveVideoConfig(next);
    setCfg(next);
    cutter.reset(next);
  };

  const togglePause = () => {
    const next = !paused;
    pausedRef.current = next;
    // bytes lost while paused must not be stitched into a half-received image
    if (next) cutter.reset();
    setPaused(next);
  };

  const clearAll = () => {
    images.clear();
    cutter.reset();
    cutter.dropped = 0;
    counters.clear();
    setHeld(null);
    setStats({ fps: 0, count: 0, bytes: 0, dropped: 0 });
  };

  const transform = `translate(${view.x}px, ${view.y}px) scale(${view.zoom})${mirror ? ' scaleX(-1)' : ''}${flip ? ' scaleY(-1)' : ''}`;

  return (
    <div className="video video-panel" data-testid="panel-video">
      <div className="video-toolbar">
        <button
          type="button"
          className={`btn${paused ? ' primary' : ''}`}
          data-testid="video-pause"
          title={paused ? T.resume() : T.pause()}
          onClick={togglePause}
        >
          {paused ? T.resume() : T.pause()}
        </button>
        <button
          type="button"
          className="btn"
          data-testid="video-save"
          title={T.save()}
          disabled={!shown}
          onClick={() => shown && download(shown)}
        >
          {pick('保存', 'Save')}
        </button>
        <button
          type="button"
          className={`btn${mirror ? ' primary' : ''}`}
          data-testid="video-mirror"
          title={T.mirror()}
          onClick={() => setMirror(!mirror)}
        >
          {pick('镜像', 'Mirror')}
        </button>
        <button
          type="button"
          className={`btn${flip ? ' primary' : ''}`}
          data-testid="video-flip"
          title={T.flip()}
          onClick={() => setFlip(!flip)}
        >
          {pick('翻转', 'Flip')}
        </button>
        <button
          type="button"
          className={`btn${cfg.mode === 'raw' ? ' primary' : ''}`}
          data-testid="video-settings"
          title={T.settings()}
          onClick={() => setSettingsOpen(!settingsOpen)}
        >
          {pick('解析设置', 'Settings')}
        </button>
        <button type="button" className="btn" data-testid="video-clear" title={T.clear()} onClick={clearAll}>
          {pick('清空', 'Clear')}
        </button>
        <span className="video-stat" data-testid="video-stat">
          {T.stat(stats.fps, stats.count, stats.bytes)}
          {stats.dropped > 0 && T.dropped(stats.dropped)}
        </span>
      </div>
      {settingsOpen && <SettingsDialog cfg={cfg} onChange={changeConfig} onClose={() => setSettingsOpen(false)} />}
      <div
        ref={stage}
        className={`video-stage${dragging ? ' dragging' : ''}`}
        data-testid="video-stage"
        onPointerDown={(e) => {
          if (e.button !== 0 && e.button !== 1) return;
          if (e.button === 1) e.preventDefault(); // no autoscroll
          e.currentTarget.setPointerCapture(e.pointerId);
          drag.current = { id: e.pointerId, x: e.clientX - view.x, y: e.clientY - view.y };
          setDragging(true);
        }}
        onPointerMove={(e) => {
          const d = drag.current;
          if (d && d.id === e.pointerId) setView((v) => ({ ...v, x: e.clientX - d.x, y: e.clientY - d.y }));
        }}
        onPointerUp={(e) => {
          if (drag.current?.id !== e.pointerId) return;
          drag.current = null;
          setDragging(false);
        }}
        onDoubleClick={() => setView({ zoom: 1, x: 0, y: 0 })}
      >
        {shown ? (
          <img className="video-frame" data-testid="video-frame" src={shown.url} alt="" draggable={false} style={{ transform }} />
        ) : (
          <EmptyState title={T.emptyTitle()} hint={T.emptyHints()} />
        )}
        <div className="video-tags">
          {view.zoom !== 1 && <span className="video-tag">{T.zoomTag(Math.round(view.zoom * 100))}</span>}
          {paused && <span className="video-tag warn">{T.paused()}</span>}
          {lookingBack && (
            <span className="video-tag warn" data-testid="video-lookback">
              {T.lookBack()}
            </span>
          )}
        </div>
      </div>
      {list.length > 0 && (
        <div className="video-strip" data-testid="video-strip">
          <button
            type="button"
            className={`btn${!heldImage && !paused ? ' on' : ''}`}
            data-testid="video-live"
            onClick={() => setHeld(null)}
          >
            {T.live()}
          </button>
          {list.map((img) => (
            <button
              key={img.id}
              type="button"
              className={`video-thumb-btn${img === marked ? ' on' : ''}`}
              title={`${new Date(img.ts).toLocaleTimeString()} · ${img.size} B`}
              onClick={() => setHeld(img.id)}
            >
              <img src={img.url} alt="" draggable={false} />
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
