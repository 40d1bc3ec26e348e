// Catches a failure while rendering its children and shows a crash box in
// their place: per panel with a reload button, or for the whole interface.
import { Component, type ErrorInfo, type ReactNode } from 'react';
import { translate } from '../shell/i18n';
import { errorText } from '../shell/ipc/errors';

export interface ErrorBoundaryProps {
  root?: boolean;
  label?: string;
  children?: ReactNode;
}

interface State {
  error: unknown;
  failed: boolean;
}

export class ErrorBoundary extends Component<ErrorBoundaryProps, State> {
  state: State = { error: null, failed: false };

  static getDerivedStateFromError(error: unknown): State {
    return { error, failed: true };
  }

  componentDidCatch(error: unknown, _info: ErrorInfo): void {
    console.error('[ErrorBoundary]', this.props.label || 'app', error);
  }

  private reset = () => this.setState({ error: null, failed: false });

  render(): ReactNode {
    if (!this.state.failed) return this.props.children;
    const root = !!this.props.root;
    const title = root ? translate('crash.root') : translate('crash.panel', { label: this.props.label || translate('crash.thisPanel') });
    return (
      <div className={root ? 'crash-box crash-root' : 'crash-box'} role="alert">
        <div className="crash-title">{title}</div>
        <div className="crash-message">{errorText(this.state.error)}</div>
        <div className="crash-actions">
          {!root && (
            <button className="btn" onClick={this.reset}>
              {translate('crash.reloadPanel')}
            </button>
          )}
          <button className="btn primary" onClick={() => location.reload()}>
            {translate('crash.restart')}
          </button>
        </div>
        {root && <div className="crash-hint">{translate('crash.rootHint')}</div>}
      </div>
    );
  }
}
