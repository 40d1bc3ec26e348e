// The video view's texts, each an inline pair of the interface's two languages.
import { pick } from '../../shell/i18n';
import type { PixelFormat } from './videoConfig';

export const T = {
  pause: () => pick('暂停', 'Pause'),
  resume: () => pick('继续', 'Resume'),
  save: () => pick('保存当前显示的帧', 'Save the image shown'),
  mirror: () => pick('水平镜像', 'Mirror horizontally'),
  flip: () => pick('垂直翻转', 'Flip vertically'),
  settings: () => pick('解析设置（JPEG 自动 / RAW 自定义帧）', 'Cutting settings (JPEG automatic / RAW custom frames)'),
  clear: () => pick('清空全部帧', 'Clear all images'),
  stat: (fps: number, count: number, bytes: number) =>
    pick(`${fps.toFixed(1)} FPS · 共 ${count} 帧 · ${bytes} B`, `${fps.toFixed(1)} FPS · ${count} images · ${bytes} B`),
  dropped: (n: number) => pick(` · 丢弃 ${n}`, ` · dropped ${n}`),
  zoomTag: (pct: number) => pick(`${pct}% · 双击复位`, `${pct}% · double-click resets`),
  paused: () => pick('已暂停', 'Paused'),
  lookBack: () => pick('回看中 · 点击「实时」返回', 'Looking back · click "Live" to return'),
  live: () => pick('实时', 'Live'),
  emptyTitle: () => pick('等待图传数据', 'Waiting for video data'),
  emptyHints: () => [
    pick(
      '默认自动识别 JPEG 图片流（FFD8FF … FFD9），串口 / TCP / UDP 通吃',
      'JPEG image streams (FFD8FF … FFD9) are found by default, over serial, TCP or UDP',
    ),
    pick(
      'RAW 灰度 / RGB 传感器请在「解析设置」中配置帧头与分辨率',
      'For RAW gray / RGB sensors set the header and size in the cutting settings',
    ),
  ],
  dialog: () => pick('图传解析设置', 'Video cutting settings'),
  format: () => pick('格式', 'Format'),
  jpegMode: () => pick('JPEG 自动识别', 'JPEG, automatic'),
  rawMode: () => pick('RAW 自定义帧', 'RAW custom frames'),
  head: () => pick('帧头 HEX', 'Header HEX'),
  width: () => pick('宽度', 'Width'),
  height: () => pick('高度', 'Height'),
  fromFrame: () => pick('帧内 u16 偏移', 'u16 at offset in frame'),
  fixed: () => pick('固定值', 'Fixed value'),
  pixel: () => pick('像素格式', 'Pixel format'),
  pixels: (): Record<PixelFormat, string> => ({
    gray8: pick('灰度 GRAY8（1B/像素）', 'Gray GRAY8 (1 B/pixel)'),
    rgb565: pick('RGB565（2B/像素）', 'RGB565 (2 B/pixel)'),
    rgb888: pick('RGB888（3B/像素）', 'RGB888 (3 B/pixel)'),
  }),
  order: () => pick('字节序', 'Byte order'),
  le: () => pick('小端 LE', 'Little-endian LE'),
  be: () => pick('大端 BE', 'Big-endian BE'),
  note: () =>
    pick(
      '帧契约：帧头后紧跟像素数据；宽高可从帧内偏移读 u16 或用固定值',
      'Frame layout: pixel data follows the header; width and height are a u16 at an offset in the frame or fixed values',
    ),
  done: () => pick('完成', 'Done'),
};
