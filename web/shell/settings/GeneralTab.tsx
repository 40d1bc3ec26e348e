// The settings dialog's "general" tab: language, theme and zoom.
import { translate as t } from '../i18n';
import { Row, Seg } from '../ui/dialogKit';
import { applyTheme } from '../common/theme';
import { THEMES, ZOOM_LEVELS, updateSettings, useSettings, type Locale, type ThemeId } from './appSettings';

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

export function GeneralTab() {
  const s = useSettings();
  const pickTheme = (id: ThemeId) => {
    applyTheme(id);
    updateSettings({ theme: id });
  };
  return (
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
              <button key={id} className={`theme-card${s.theme === id ? ' on' : ''}`} data-theme-id={id} onClick={() => pickTheme(id)}>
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
}
