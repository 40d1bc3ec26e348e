// The binary message channel of a command's arguments, in its own module so that the unit
// tests' stand-in for ipc.ts hands out this very class.

let nextChannelId = 1;

/** A binary message channel; in command arguments it becomes {"__channel__": k}. */
export class BinaryChannel<T = ArrayBuffer> {
  readonly id: number;
  onmessage: ((data: T) => void) | null;

  constructor(onmessage?: (data: T) => void) {
    this.id = nextChannelId++;
    this.onmessage = onmessage ?? null;
  }

  toJSON(): { __channel__: number } {
    return { __channel__: this.id };
  }
}
