// The performance overlay of the status bar: frames per second, long tasks,
// root renders and the channel's delivery delay, refreshed every second.
import { useEffect, useState } from 'react';
import { takeIpcLatency } from '../ipc/channelClient';
import { pick, useLocale } from '../i18n';
import { getRenderCount } from '../common/renderStats';

interface HudFigures {
  fps: number;
  longTasks: number;
  renders: number;
  avg: number;
  max: number;
}

export function formatHud(f: HudFigures, en: boolean): string {
  const lt = en ? 'lt' : '长';
  const ren = en ? 'ren' : '渲';
  return `${f.fps}fps · ${lt}${f.longTasks} · ${ren}${f.renders} · IPC${Math.round(f.avg)}/${Math.round(f.max)}ms`;
}

export function PerfHud() {
  const locale = useLocale();
  const [fig, setFig] = useState<HudFigures>({ fps: 0, longTasks: 0, renders: getRenderCount(), avg: 0, max: 0 });

  useEffect(() => {
    let frames = 0;
    let longTasks = 0;
    let raf = 0;
    const onFrame = () => {
      frames++;
      raf = requestAnimationFrame(onFrame);
    };
    raf = requestAnimationFrame(onFrame);

    let observer: PerformanceObserver | null = null;
    try {
      if (typeof PerformanceObserver !== 'undefined' && PerformanceObserver.supportedEntryTypes?.includes('longtask')) {
        observer = new PerformanceObserver((list) => {
          for (const e of list.getEntries()) if (e.duration > 50) longTasks++;
        });
        observer.observe({ entryTypes: ['longtask'] });
      }
    } catch {
      observer = null;
    }

    const timer = setInterval(() => {
      const lat = takeIpcLatency();
      setFig({ fps: frames, longTasks, renders: getRenderCount(), avg: lat.avg, max: lat.max });
      frames = 0;
    }, 1000);

    return () => {
      clearInterval(timer);
      cancelAnimationFrame(raf);
      observer?.disconnect();
    };
  }, []);

  const tip = pick(
    '每秒刷新：帧率（fps）· 长任务（>50ms，累计）· 界面渲染次数（累计）· IPC 通道投递延迟（平均/峰值，页面主线程繁忙时升高）',
    'Refreshed every second: frames per second · long tasks over 50 ms (cumulative) · interface renders (cumulative) · channel delivery delay, average/peak (rises when the page main thread is backed up)',
  );
  return (
    <span className="perf-hud" title={tip}>
      {formatHud(fig, locale === 'en')}
    </span>
  );
}
