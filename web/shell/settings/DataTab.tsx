// The settings dialog's "data" tab: decimals and the diagnostics overlay.
import { translate as t } from '../i18n';
import { NumberField, Row, Switch } from '../ui/dialogKit';
import { updateSettings, useSettings } from './appSettings';

export function DataTab() {
  const s = useSettings();
  return (
    <div className="set-section">
      <Row label={t('set.decimals')} tip={t('set.decimals.tip')}>
        <NumberField value={s.decimals} min={0} max={6} round onStore={(v) => updateSettings({ decimals: v })} testId="set-decimals" />
      </Row>
      <Row label={t('set.perfHud')} tip={t('set.perfHud.tip')}>
        <Switch on={s.perfHud} onChange={(v) => updateSettings({ perfHud: v })} testId="set-perf-hud" />
      </Row>
    </div>
  );
}
