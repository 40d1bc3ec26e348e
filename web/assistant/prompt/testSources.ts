// Stand-in stores for the assistant's tests: defaults of an idle page, each
// member replaceable per test.
import type { AssistantSources, ConnectionView, TableRowView } from './assistantSources';

export const IDLE_CONNECTION: ConnectionView = {
  iface: 'serial',
  config: { port: '', baud: 115200, dataBits: 8, parity: 'none', stopBits: 1 },
  net: { remoteHost: '127.0.0.1', remotePort: 1346, localHost: '0.0.0.0', localPort: 1347 },
  status: 'disconnected',
  rxTotal: 0,
  txTotal: 0,
  bps: 0,
  portName: null,
};

export function testSources(over: Partial<AssistantSources> = {}): AssistantSources {
  return {
    getRulesState: () => ({ rules: { templates: [] }, hexSelection: null }),
    getConnection: () => IDLE_CONNECTION,
    getFrameStats: () => ({ stats: { total: 0, errors: 0 } }),
    getTableSnapshot: () => ({ rows: [] }),
    getPlotSnapshot: () => ({ channels: [], settings: { xSource: 'time' } }),
    getPlotColumns: () => ({ x: [], cols: [] }),
    now: () => 0,
    ...over,
  };
}

/** A valid row of template "T" with number fields given as name → value. */
export function row(values: Record<string, number>, extra: Partial<TableRowView> = {}): TableRowView {
  return {
    tplId: 't1',
    tplName: 'T',
    tsMs: 0,
    len: 8,
    valid: true,
    fields: Object.entries(values).map(([name, value]) => ({ id: name, name, value, text: null })),
    ...extra,
  };
}
