// The attitude view's texts, in Chinese and English, and the binding buttons' names.
import { pick } from '../../shell/i18n';
import type { Heading, ModelKind } from './attitudeModels';
import type { AttitudeBindingKey } from './attitudeStore';

export const T = {
  waiting: () => pick('等待姿态数据…', 'Waiting for attitude data…'),
  loading: () => pick('正在加载 3D 组件…', 'Loading 3D components…'),
  model: () => pick('模型', 'Model'),
  models: (): Record<Exclude<ModelKind, 'custom'>, string> => ({
    uav: pick('四轴飞行器', 'Quadcopter'),
    cube: pick('立方体', 'Cube'),
    cesium: pick('四轴 · 精细', 'Quadcopter · detailed'),
  }),
  customModel: (name: string) => pick(`外部模型 · ${name}`, `Imported model · ${name}`),
  importModel: () => pick('导入模型', 'Import model'),
  importTitle: () => pick('导入外部 GLB/GLTF 模型', 'Import an outside GLB/GLTF model'),
  importDialog: () => pick('选择 3D 模型（建议 GLB）', 'Choose a 3D model (GLB recommended)'),
  importFilter: () => pick('3D 模型', '3D models'),
  importFailed: (m: string) => pick(`导入失败：${m}`, `Import failed: ${m}`),
  loadFailed: (m: string) =>
    pick(`模型加载失败：${m}（已回退内置四轴）`, `The model could not be loaded: ${m} (showing the built-in quadcopter)`),
  heading: () => pick('机头朝向修正（绕竖直轴旋转）', 'Nose direction correction (about the vertical axis)'),
  headings: (): Record<Heading, string> => ({
    0: pick('机头 +X', 'Nose +X'),
    90: pick('机头 +Z', 'Nose +Z'),
    180: pick('机头 -X', 'Nose -X'),
    270: pick('机头 -Z', 'Nose -Z'),
  }),
  reset: () => pick('复位视角', 'Reset view'),
  resetTitle: () => pick('复位观察视角', 'Reset the camera'),
  template: () => pick('模板', 'Template'),
  templateTitle: () => pick('选择后自动按字段名匹配姿态字段', 'Choosing one binds the attitude fields by name'),
  noTemplate: () => pick('— 选择协议模板 —', '— Choose a template —'),
  euler: () => pick('欧拉角', 'Euler angles'),
  quat: () => pick('四元数', 'Quaternion'),
  auto: () => pick('自动匹配', 'Auto bind'),
  autoTitle: () =>
    pick('按字段名关键词自动匹配（roll/pitch/yaw 或 qw/qx/qy/qz）', 'Bind by field-name keywords (roll/pitch/yaw or qw/qx/qy/qz)'),
  order: () => pick('顺序', 'Order'),
  orderTitle: () => pick('欧拉角旋转顺序（惯导常用 ZYX）', 'Euler rotation order (inertial units mostly use ZYX)'),
  invert: () => pick('取反', 'Invert'),
  invertTitle: (axis: string) => pick(`反转 ${axis} 轴角度`, `Invert the ${axis} axis angle`),
  unbound: () => pick('未绑定（点击选择，可跨已启用模板）', 'Not bound (click to choose; any enabled template)'),
  stale: () => pick('已失效', 'Gone'),
  staleTitle: () => pick('绑定的模板或字段不存在，请重新选择', 'The bound template or field no longer exists; choose again'),
  chooseTpl: () => pick('选择模板', 'Choose a template'),
  clear: () => pick('清除绑定', 'Clear binding'),
  enabled: () => pick('已启用模板', 'Enabled templates'),
  noEnabled: () => pick('暂无已启用模板', 'No enabled templates'),
  back: () => pick('返回', 'Back'),
  unknownTpl: () => pick('未知模板', 'Unknown template'),
  numeric: () => pick('数值字段', 'Numeric fields'),
};

export const BUTTON_LABELS: Record<AttitudeBindingKey, string> = {
  roll: 'Roll',
  pitch: 'Pitch',
  yaw: 'Yaw',
  qw: 'W',
  qx: 'X',
  qy: 'Y',
  qz: 'Z',
};
