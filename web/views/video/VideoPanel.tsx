// The video view: still images cut straight out of the received bytes (JPEG runs or
// RAW frames), shown live with the newest 12 in a strip. It listens to received chunks
// only while it is open; images can be zoomed, panned, mirrored, flipped, paused,
// looked back at (the chosen image itself is held) and downloaded.
import { useRef, useState } from 'react';
import { pick, useLocale } from '../../shell/i18n';
import { EmptyState } from '../common/EmptyState';
import { loadVideoConfig, saveVideoConfig, type VideoConfig } from './videoConfig';
import { frameFileName, type VideoImage } from './videoImages';
import { T } from './videoTexts';
import { useStageView, type StageView } from './useStageView';
import { useVideoFeed, type VideoFeed } from './useVideoFeed';
import { VideoSettingsDialog } from './VideoSettingsDialog';
import './video.css';

function download(img: VideoImage): void {
  const a = document.createElement('a');
  a.href = img.url;
  a.download = frameFileName(img);
  a.click();
}

/** A button that shows whether it is on. */
function Toggle(props: { on: boolean; testId: string; title: string; label: string; onClick: () => void }) {
  return (
    <button
      type="button"
      className={`btn${props.on ? ' primary' : ''}`}
      data-testid={props.testId}
      title={props.title}
      onClick={props.onClick}
    >
      {props.label}
    </button>
  );
}

function VideoToolbar(props: {
  feed: VideoFeed;
  shown: VideoImage | null;
  mirror: boolean;
  flip: boolean;
  raw: boolean;
  setMirror(on: boolean): void;
  setFlip(on: boolean): void;
  toggleSettings(): void;
  clear(): void;
}) {
  const { feed, shown } = props;
  const { stats } = feed;
  return (
    <div className="video-toolbar">
      <Toggle
        on={feed.paused}
        testId="video-pause"
        title={feed.paused ? T.resume() : T.pause()}
        label={feed.paused ? T.resume() : T.pause()}
        onClick={feed.togglePause}
      />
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
      <Toggle
        on={props.mirror}
        testId="video-mirror"
        title={T.mirror()}
        label={pick('镜像', 'Mirror')}
        onClick={() => props.setMirror(!props.mirror)}
      />
      <Toggle
        on={props.flip}
        testId="video-flip"
        title={T.flip()}
        label={pick('翻转', 'Flip')}
        onClick={() => props.setFlip(!props.flip)}
      />
      <Toggle
        on={props.raw}
        testId="video-settings"
        title={T.settings()}
        label={pick('解析设置', 'Settings')}
        onClick={props.toggleSettings}
      />
      <button type="button" className="btn" data-testid="video-clear" title={T.clear()} onClick={props.clear}>
        {pick('清空', 'Clear')}
      </button>
      <span className="video-stat" data-testid="video-stat">
        {T.stat(stats.fps, stats.count, stats.bytes)}
        {stats.dropped > 0 && T.dropped(stats.dropped)}
      </span>
    </div>
  );
}

function VideoStrip(props: {
  list: readonly VideoImage[];
  marked: VideoImage | undefined | null;
  live: boolean;
  hold(id: number | null): void;
}) {
  return (
    <div className="video-strip" data-testid="video-strip">
      <button type="button" className={`btn${props.live ? ' on' : ''}`} data-testid="video-live" onClick={() => props.hold(null)}>
        {T.live()}
      </button>
      {props.list.map((img) => (
        <button
          key={img.id}
          type="button"
          className={`video-thumb-btn${img === props.marked ? ' on' : ''}`}
          title={`${new Date(img.ts).toLocaleTimeString()} · ${img.size} B`}
          onClick={() => props.hold(img.id)}
        >
          <img src={img.url} alt="" draggable={false} />
        </button>
      ))}
    </div>
  );
}

function StageTags({ view, paused, lookingBack }: { view: StageView; paused: boolean; lookingBack: boolean }) {
  return (
    <div className="video-tags">
      {view.zoom !== 1 && <span className="video-tag">{T.zoomTag(Math.round(view.zoom * 100))}</span>}
      {paused && <span className="video-tag warn">{T.paused()}</span>}
      {lookingBack && (
        <span className="video-tag warn" data-testid="video-lookback">
          {T.lookBack()}
        </span>
      )}
    </div>
  );
}

export function VideoPanel() {
  useLocale();
  const [cfg, setCfg] = useState<VideoConfig>(loadVideoConfig);
  const feed = useVideoFeed(cfg);
  const [held, setHeld] = useState<number | null>(null);
  const [mirror, setMirror] = useState(false);
  const [flip, setFlip] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const stage = useRef<HTMLDivElement>(null);
  const { view, dragging, handlers } = useStageView(stage);

  const { list, paused } = feed;
  const newest = list.length ? list[list.length - 1] : null;
  // a held image that has left the list counts as live again
  const heldImage = held === null ? undefined : list.find((i) => i.id === held);
  const shown = paused ? newest : (heldImage ?? newest);
  const lookingBack = !paused && heldImage !== undefined && heldImage !== newest;

  const changeConfig = (p: Partial<VideoConfig>) => {
    const next = { ...cfg, ...p };
    saveVideoConfig(next);
    setCfg(next);
    feed.reconfigure(next);
  };
  const clearAll = () => {
    feed.clear();
    setHeld(null);
  };
  const transform = `translate(${view.x}px, ${view.y}px) scale(${view.zoom})${mirror ? ' scaleX(-1)' : ''}${flip ? ' scaleY(-1)' : ''}`;

  return (
    <div className="video video-panel" data-testid="panel-video">
      <VideoToolbar
        feed={feed}
        shown={shown}
        mirror={mirror}
        flip={flip}
        raw={cfg.mode === 'raw'}
        setMirror={setMirror}
        setFlip={setFlip}
        toggleSettings={() => setSettingsOpen(!settingsOpen)}
        clear={clearAll}
      />
      {settingsOpen && <VideoSettingsDialog cfg={cfg} onChange={changeConfig} onClose={() => setSettingsOpen(false)} />}
      <div ref={stage} className={`video-stage${dragging ? ' dragging' : ''}`} data-testid="video-stage" {...handlers}>
        {shown ? (
          <img className="video-frame" data-testid="video-frame" src={shown.url} alt="" draggable={false} style={{ transform }} />
        ) : (
          <EmptyState title={T.emptyTitle()} hint={T.emptyHints()} />
        )}
        <StageTags view={view} paused={paused} lookingBack={lookingBack} />
      </div>
      {list.length > 0 && <VideoStrip list={list} marked={paused ? newest : heldImage} live={!heldImage && !paused} hold={setHeld} />}
    </div>
  );
}
