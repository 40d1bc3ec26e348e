// What the video view takes from the received bytes while it is open: images cut by the
// settings in force, the newest kept in a list, counted for the rate shown twice a second;
// paused, it takes nothing (and a half-received image is dropped, never stitched to later bytes).
import { useEffect, useMemo, useRef, useState } from 'react';
import { subscribeRx } from '../../shell/ipc/channelClient';
import { VideoCounters, VideoCutter } from './videoCutter';
import type { VideoConfig } from './videoConfig';
import { VideoImageList, type VideoImage } from './videoImages';

const STATS_MS = 500;

export interface VideoStats {
  fps: number;
  count: number;
  bytes: number;
  dropped: number;
}

const NO_STATS: VideoStats = { fps: 0, count: 0, bytes: 0, dropped: 0 };

export interface VideoFeed {
  /** the newest images, oldest first */
  list: readonly VideoImage[];
  stats: VideoStats;
  paused: boolean;
  togglePause(): void;
  /** drops every image and count */
  clear(): void;
  /** cuts by new settings from the next byte on */
  reconfigure(cfg: VideoConfig): void;
}

export function useVideoFeed(cfg: VideoConfig): VideoFeed {
  const cutter = useMemo(() => new VideoCutter(cfg), []); // eslint-disable-line react-hooks/exhaustive-deps -- settings reach it through reconfigure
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
  const [stats, setStats] = useState<VideoStats>(NO_STATS);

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

  const togglePause = () => {
    const next = !paused;
    pausedRef.current = next;
    // bytes lost while paused must not be stitched into a half-received image
    if (next) cutter.reset();
    setPaused(next);
  };

  const clear = () => {
    images.clear();
    cutter.reset();
    cutter.dropped = 0;
    counters.clear();
    setStats(NO_STATS);
  };

  return { list: images.list, stats, paused, togglePause, clear, reconfigure: (next) => cutter.reset(next) };
}
