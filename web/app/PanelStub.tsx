// The body of a panel whose real content is not built into this version yet.
import type { ReactNode } from 'react';
import { pick, useLocale } from '../shell/i18n';

export function PanelStub(props: { title: string; note?: string; children?: ReactNode; testId?: string }) {
  useLocale();
  return (
    <div className="panel-stub" data-testid={props.testId}>
      <div className="panel-stub-card">
        <div className="panel-stub-title">{props.title}</div>
        <div className="panel-stub-note">
          {props.note ?? pick('此面板的内容将在后续版本中提供。', 'This panel arrives in a later version.')}
        </div>
        {props.children}
      </div>
    </div>
  );
}
