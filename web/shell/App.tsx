// The application root: applies theme, zoom and language, and shows the
// window frame with live channel counters.
import { useEffect, useState } from 'react';
import { notifyLocaleChanged, pick, translate, useLocale } from './i18n';
import { PerfHud } from './PerfHud';
import { countRender } from './renderStats';
import { THEMES, updateSettings, useSettings, ZOOM_LEVELS } from './settings';
import { useStore } from './store';
import { applyTheme, applyZoom, dockThemeClass, systemPrefersDark, watchSystemScheme } from './theme';
import { liveCounters, startLiveCounters } from './liveCounters';

function useSystemDark(): boolean {
  const [dark, setDark] = useState(systemPrefersDark);
  useEffect(() => watchSystemScheme(setDark), []);
  return dark;
}

export function App() {
  countRender();
  const settings = useSettings();
  useLocale();
  const prefersDark = useSystemDark();
  const counters = useStore(liveCounters);

  useEffect(() => {
    applyTheme(settings.theme);
  }, [settings.theme, prefersDark]);

  useEffect(() => {
    applyZoom(settings.zoom);
  }, [settings.zoom]);

  const [locale, setLocale] = useState(settings.locale);
  useEffect(() => {
    if (locale !== settings.locale) {
      setLocale(settings.locale);
      notifyLocaleChanged();
    }
  }, [settings.locale, locale]);

  useEffect(() => {
    startLiveCounters();
  }, []);

  return (
    <div className="app">
      <div className="titlebar">
        <span className="brand" data-testid="brand">
          {translate('app.name')}
        </span>
        <span className="hint">{pick('可视化串口协议分析', 'visual serial protocol analyzer')}</span>
      </div>
      <div className="toolbar">
        <label className="chk">
          {translate('set.language')}
          <select
            className="input"
            data-testid="locale"
            value={settings.locale}
            onChange={(e) => updateSettings({ locale: e.target.value === 'en' ? 'en' : 'zh' })}
          >
            <option value="zh">中文</option>
            <option value="en">English</option>
          </select>
        </label>
        <label className="chk">
          {translate('set.theme')}
          <select
            className="input"
            data-testid="theme"
            value={settings.theme}
            onChange={(e) => {
              const theme = e.target.value as (typeof THEMES)[number];
              applyTheme(theme);
              updateSettings({ theme });
            }}
          >
            {THEMES.map((t) => (
              <option key={t} value={t}>
                {translate(`set.theme.${t}`)}
              </option>
            ))}
          </select>
        </label>
        <label className="chk">
          {translate('set.zoom')}
          <select
            className="input"
            data-testid="zoom"
            value={settings.zoom}
            onChange={(e) => updateSettings({ zoom: Number(e.target.value) })}
          >
            {ZOOM_LEVELS.map((z) => (
              <option key={z} value={z}>
                {z}%
              </option>
            ))}
          </select>
        </label>
        <label className="chk">
          <input
            type="checkbox"
            checked={settings.perfHud}
            onChange={(e) => updateSettings({ perfHud: e.target.checked })}
          />
          HUD
        </label>
      </div>
      <div className={`app-main ${dockThemeClass(settings.theme, prefersDark)}`}>
        <div className="boot-card">
          <h1>{translate('app.name')}</h1>
          <div className="counters" data-testid="counters">
            RX {counters.rxBytes} B · {counters.rxChunks} chunks · {translate('hx.frames')} {counters.frames} ·{' '}
            {translate('hx.badFrames')} {counters.parserErrors} · TX {counters.txBytes} B
          </div>
        </div>
      </div>
      <div className="statusbar" data-testid="statusbar">
        {settings.perfHud && <PerfHud />}
        <span
          data-testid="status-rx"
          data-rx-bytes={counters.rxBytes}
          data-rx-chunks={counters.rxChunks}
          data-frames={counters.frames}
          data-last-template={counters.lastTemplate}
        >
          RX {counters.rxBytes} B
        </span>
        <span>
          {translate('hx.frames')} {counters.frames}
        </span>
        <span className="status-right">
          <span>
            {pick('解析总数', 'parsed')} {counters.parserTotal}
          </span>
          <span>{translate('st.disconnected')}</span>
        </span>
      </div>
    </div>
  );
}
