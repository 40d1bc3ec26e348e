export type InterfaceKind = 'serial' | 'tcp-client' | 'tcp-server' | 'udp';

export interface SerialConfig {
  port: string;
  baudRate: number;
  dataBits: number;
  stopBits: number;
  parity: string;
  flowControl: string;
}

export interface NetConfig {
  host: string;
  port: number;
  localPort: number;
}

export const BAUD_RATES = [1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600];

export const DEFAULT_SERIAL_CONFIG: SerialConfig = {
  port: '',
  baudRate: 115200,
  dataBits: 8,
  stopBits: 1,
  parity: 'none',
  flowControl: 'none',
};

export const DEFAULT_NET_CONFIG: NetConfig = { host: '127.0.0.1', port: 8080, localPort: 8080 };

export interface ConnectionState {
  status: string;
}

let state: ConnectionState = { status: 'disconnected' };
const listeners = new Set<() => void>();

export const connectionStore = {
  init(): void {},
  subscribe(fn: () => void): () => void {
    listeners.add(fn);
    return () => listeners.delete(fn);
  },
  getSnapshot(): ConnectionState {
    return state;
  },
};
