// The settings dialog's "ai" tab: the chat service, creative features and the resets.
import { useState } from 'react';
import { factoryReset } from '../common/factoryReset';
import { shell } from '../ipc/ipc';
import { translate as t } from '../i18n';
import { EyeIcon, NumberField, Row, Switch } from '../ui/dialogKit';
import { AI_FORMATS, AI_PRESETS, getAiPreset, updateSettings, useSettings, type AiFormat } from './appSettings';
import type { Say } from './tabTypes';

const DEFAULT_BASE_URL = getAiPreset('deepseek')!.baseUrl;

export function AiTab(props: { say: Say; onManage: () => void; onResetExtensions: () => void }) {
  const s = useSettings();
  const [showKey, setShowKey] = useState(false);
  const [netOpen, setNetOpen] = useState(false);

  const pickAiPreset = (key: string) => {
    const p = getAiPreset(key);
    if (!p) return;
    updateSettings({
      aiPreset: p.key,
      aiBaseUrl: p.baseUrl,
      aiModel: p.model,
      aiFormat: p.key === 'anthropic' ? 'anthropic' : 'chat',
    });
  };

  const resetExts = async () => {
    if (!(await shell.confirm(t('set.ai.reset.ask')))) return;
    props.onResetExtensions();
    props.say(t('set.ai.reset.done'));
  };

  const keyPlaceholder = s.aiPreset === 'ollama' ? t('set.ai.key.ph.ollama') : s.aiPreset === 'anthropic' ? 'sk-ant-…' : 'sk-…';

  return (
    <div className="set-section">
      <div className="set-group-title">{t('set.ai.grp.preset')}</div>
      <Row label={t('set.ai.preset')} tip={t('set.ai.preset.tip')}>
        <select className="input" data-testid="set-ai-preset" value={s.aiPreset} onChange={(e) => pickAiPreset(e.target.value)}>
          {AI_PRESETS.map((p) => (
            <option key={p.key} value={p.key}>
              {p.label}
            </option>
          ))}
        </select>
      </Row>
      <div className="set-group-title">{t('set.ai.grp.model')}</div>
      <Row label={t('set.ai.key')} tip={t('set.ai.key.tip')}>
        <span className="set-keybox">
          <input
            className="input"
            data-testid="set-ai-key"
            type={showKey ? 'text' : 'password'}
            autoComplete="off"
            spellCheck={false}
            placeholder={keyPlaceholder}
            value={s.aiApiKey}
            onChange={(e) => updateSettings({ aiApiKey: e.target.value })}
          />
          <button className="icon-btn" title={showKey ? t('set.ai.key.hide') : t('set.ai.key.show')} onClick={() => setShowKey((v) => !v)}>
            <EyeIcon crossed={showKey} />
          </button>
        </span>
      </Row>
      <Row label={t('set.ai.model')} tip={t('set.ai.model.tip')}>
        <input
          className="input wide"
          data-testid="set-ai-model"
          value={s.aiModel}
          onChange={(e) => updateSettings({ aiModel: e.target.value })}
        />
      </Row>
      <Row label={t('set.ai.baseUrl')} tip={t('set.ai.baseUrl.tip')}>
        <input
          className="input wide"
          data-testid="set-ai-base-url"
          placeholder={DEFAULT_BASE_URL}
          value={s.aiBaseUrl}
          onChange={(e) => updateSettings({ aiBaseUrl: e.target.value })}
        />
      </Row>
      <Row label={t('set.ai.format')} tip={t('set.ai.format.tip')}>
        <select
          className="input"
          data-testid="set-ai-format"
          value={s.aiFormat}
          onChange={(e) => updateSettings({ aiFormat: e.target.value as AiFormat })}
        >
          {AI_FORMATS.map((f) => (
            <option key={f.key} value={f.key}>
              {f.label}
            </option>
          ))}
        </select>
      </Row>
      <Row label={t('set.ai.temp')} tip={t('set.ai.temp.tip')}>
        <NumberField
          value={s.aiTemperature}
          min={0}
          max={2}
          step={0.1}
          round={false}
          onStore={(v) => updateSettings({ aiTemperature: v })}
          testId="set-ai-temp"
        />
      </Row>
      <Row label={t('set.ai.thinking')} tip={t('set.ai.thinking.tip')}>
        <Switch on={s.showThinking} onChange={(v) => updateSettings({ showThinking: v })} testId="set-ai-thinking" />
      </Row>
      <div className="set-group-title clickable" data-testid="set-ai-net" onClick={() => setNetOpen((v) => !v)}>
        <span>{netOpen ? '▾' : '▸'}</span>
        {t('set.ai.grp.net')}
      </div>
      {netOpen && (
        <>
          <Row label={t('set.ai.proxy')} tip={t('set.ai.proxy.tip')}>
            <input
              className="input wide"
              data-testid="set-ai-proxy"
              placeholder={t('set.ai.proxy.ph')}
              value={s.aiProxy}
              onChange={(e) => updateSettings({ aiProxy: e.target.value })}
            />
          </Row>
          <Row label={t('set.ai.noProxy')} tip={t('set.ai.noProxy.tip')}>
            <input
              className="input wide"
              data-testid="set-ai-no-proxy"
              placeholder="localhost,127.0.0.1,.local"
              value={s.aiNoProxy}
              onChange={(e) => updateSettings({ aiNoProxy: e.target.value })}
            />
          </Row>
        </>
      )}
      <div className="set-group-title">{t('set.ai.grp.creative')}</div>
      <Row label={t('set.ai.creative')} tip={t('set.ai.creative.tip')}>
        <Switch on={s.aiCreativity} onChange={(v) => updateSettings({ aiCreativity: v })} testId="set-ai-creative" />
      </Row>
      {s.aiCreativity && (
        <>
          <Row label={t('set.ai.widgetSend')} tip={t('set.ai.widgetSend.tip')}>
            <Switch on={s.aiWidgetSend} onChange={(v) => updateSettings({ aiWidgetSend: v })} testId="set-ai-widget-send" />
          </Row>
          <Row label={t('set.ai.script')} tip={t('set.ai.script.tip')}>
            <Switch on={s.aiScript} onChange={(v) => updateSettings({ aiScript: v })} testId="set-ai-script" />
          </Row>
        </>
      )}
      <Row label={t('set.ai.manage')} tip={t('set.ai.manage.tip')}>
        <button className="btn" data-testid="set-ai-manage" onClick={props.onManage}>
          {t('set.ai.manageBtn')}
        </button>
      </Row>
      <div className="set-danger">
        <div className="set-group-title">{t('set.ai.danger')}</div>
        <div className="set-ctl">
          <button className="danger-btn" data-testid="set-ai-reset" onClick={() => void resetExts()}>
            {t('set.ai.reset')}
          </button>
          <button className="danger-btn" data-testid="set-factory-reset" onClick={() => void factoryReset()}>
            {t('set.ai.factory')}
          </button>
        </div>
        <div className="set-note">{t('set.ai.reset.tip')}</div>
      </div>
      <div className="set-note">{t('set.ai.privacy')}</div>
    </div>
  );
}
