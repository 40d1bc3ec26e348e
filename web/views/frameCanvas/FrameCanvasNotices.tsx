// What the frame canvas says over its grid: the badge on a skeleton whose
// template has not matched a frame, and the veil while there is nothing to show.
import { pick } from '../../shell/i18n';

export function NoFrameBadge(props: { seen: boolean }) {
  return (
    <span
      className={`fc-badge ${props.seen ? 'seen' : ''}`}
      data-testid="fc-badge"
      title={pick(
        '该协议已定义但尚未匹配到任何有效帧。排查：①串口/网络是否连接并有数据；②波特率是否匹配；③帧头字节与设备实际输出是否一致；④同簇其他帧型的识别位是否抢占。',
        'This protocol is defined but no valid frame matched yet. Check: 1) serial/network connected with data; 2) baud rate matches; 3) header bytes match device output; 4) sibling frame types in the cluster are not stealing the match.',
      )}
    >
      {pick('未见有效帧', 'No valid frame yet')}
    </span>
  );
}

export function WaitingVeil(props: { locale: string; connected: boolean }) {
  return (
    <div className="fc-veil" data-testid="fc-veil" data-locale={props.locale}>
      <div className="fc-veil-title">{pick('等待有效帧…', 'Waiting for a valid frame…')}</div>
      <div>
        {pick(
          '这里只呈现通过「协议模板」校验的完整数据帧。',
          'Only complete frames that pass the protocol-template validation are shown here.',
        )}
      </div>
      {!props.connected ? <div>{pick('可先连接设备或启动演示源；', 'Connect a device or start the demo source;')}</div> : null}
      <div>{pick('添加预设协议请用左侧「＋ 预设」。', 'To add a preset protocol use "+ Preset" in the templates panel on the left.')}</div>
      <div>
        {pick(
          '演示源的数据由预设「匿名 V7 飞控协议」与「维特 WIT 陀螺仪」解码（文本行用「自适应文本帧」）。',
          'The demo source decodes with the presets "匿名 V7 飞控协议" and "维特 WIT 陀螺仪" (its text line with "自适应文本帧").',
        )}
      </div>
    </div>
  );
}
