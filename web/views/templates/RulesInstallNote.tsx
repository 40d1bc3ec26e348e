// The templates panel's line on rules that are not in force: waiting for the
// parser, or refused by it (the sync error beside it says why).
import { translate, useLocale } from '../../shell/i18n';
import { useRulesInstall } from './rulesInstall';

export function RulesInstallNote() {
  useLocale();
  const state = useRulesInstall();
  if (state.phase === 'installed') return null;
  return (
    <div className={state.phase === 'waiting' ? 'tpl-rules-waiting' : 'tpl-sync-error'} data-testid="tpl-rules-install" role="status">
      {translate(state.phase === 'waiting' ? 'tpl.rules.waiting' : 'tpl.rules.refused')}
    </div>
  );
}
