// The settings dialog's "about" tab: the version and the update check.
import { useEffect, useRef, useState } from 'react';
import { shell } from '../ipc/ipc';
import { translate as t } from '../i18n';
import { Row } from '../ui/dialogKit';
import { IDLE_UPDATE, isBusy, runUpdateCheck, type UpdateState } from './updateCheck';

export function AboutTab() {
  const [update, setUpdate] = useState<UpdateState>(IDLE_UPDATE);
  const [version, setVersion] = useState('');
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    shell
      .version()
      .then((v) => alive.current && setVersion(v))
      .catch(() => alive.current && setVersion(''));
    return () => {
      alive.current = false;
    };
  }, []);

  const checkUpdate = () => {
    if (isBusy(update)) return;
    void runUpdateCheck((st) => {
      if (alive.current) setUpdate(st);
    });
  };

  return (
    <div className="set-section">
      <div className="set-about-name">
        Velkor<span className="accent">+</span>
      </div>
      <Row label={t('set.version')}>
        <span data-testid="set-version">{version}</span>
      </Row>
      <Row label={t('set.checkUpdate')} tip={t('set.checkUpdate.tip')}>
        <button className="btn" data-testid="set-check-update" disabled={isBusy(update)} onClick={checkUpdate}>
          {isBusy(update) ? t('set.checking') : t('set.checkUpdate')}
        </button>
        {update.msg && (
          <span className="set-update-msg" data-testid="set-update-msg" data-status={update.status}>
            {update.msg}
          </span>
        )}
      </Row>
    </div>
  );
}
