import { pick } from '../shell/i18n';
import { PanelStub } from '../shell/PanelStub';
import { useFrameStats } from './frameStats';

export function FrameCanvasPanel() {
  const { stats } = useFrameStats();
  return (
    <PanelStub title={pick('帧画布', 'Frame Canvas')} testId="panel-framecanvas">
      <div className="panel-stub-figures" data-testid="frame-stats" data-total={stats.total} data-errors={stats.errors}>
        {pick('已解析', 'Parsed')} {stats.total} · {pick('校验失败', 'Bad')} {stats.errors}
      </div>
    </PanelStub>
  );
}
