import { describe, expect, it } from 'vitest';
import { mountPatch } from './cardMount';
import { newCard } from './cardModel';

describe('mounting a command', () => {
  const sw = { ...newCard('switch', 'sw', 0, 0), templates: ['A', 'B'], state: 1, useScript: true, script: 'x' };
  it('replaces only the template of a switch position for a template command', () => {
    expect(mountPatch(sw, { template: 'ON', sendMode: 'hex', script: 'y', scriptEnabled: false })).toEqual({
      templates: ['A', 'ON'],
      sendMode: 'hex',
      useScript: false,
      script: '',
    });
  });
  it('turns any card to script mode for a script command, and not for an empty script', () => {
    expect(mountPatch(sw, { template: 't', script: 'send(1)', scriptEnabled: true })).toMatchObject({ useScript: true, script: 'send(1)' });
    const b = newCard('button', 'b', 0, 0);
    expect(mountPatch(b, { template: 't', script: '', scriptEnabled: true })).toEqual({
      template: 't',
      sendMode: 'ascii',
      script: '',
      useScript: false,
    });
  });
});
