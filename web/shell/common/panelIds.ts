// The fixed panels' ids and titles, apart from the panel components, so that
// code which only names panels does not load every panel.
import { pick } from '../i18n';

/** The panel ids in the order of the panel picker. */
export const PANEL_IDS = [
  'hexview',
  'console',
  'templates',
  'properties',
  'controls',
  'table',
  'plot2d',
  'view3d',
  'framecanvas',
  'video',
  'ai',
] as const;
export type PanelId = (typeof PANEL_IDS)[number];

/** Built at every call, so the titles follow the language. */
export function panelTitles(): Record<PanelId, string> {
  return {
    hexview: pick('Hex 数据流', 'Hex Stream'),
    console: pick('控制台', 'Console'),
    templates: pick('协议模板', 'Templates'),
    properties: pick('属性', 'Properties'),
    controls: pick('控制画布', 'Controls'),
    table: pick('数据表格', 'Data Table'),
    plot2d: pick('2D 曲线', '2D Plot'),
    view3d: pick('3D 姿态', '3D Attitude'),
    framecanvas: pick('帧画布', 'Frame Canvas'),
    video: pick('图传', 'Video Link'),
    ai: pick('AI 助手', 'AI Assistant'),
  };
}
