import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'react';
import { choose, mount, typeInto, unmount, type Mounted } from '../../tests/render';
import { CardSettingsDialog } from './CardSettingsDialog';
import { CommandSettingsDialog } from '../commands/CommandSettingsDialog';
import { addCommand, addCommandGroup, getCommands, reloadCommandsForTest, useCommands, type Command } from '../commands/commandLibrary';
import { addCard, getControls, resetControlsForTest, updateCard, useControls, type Card, type CardType } from './controlPages';
import { rectsOverlap } from './cardLayout';
import { KEYPAD_SCRIPT_EXAMPLE } from './settingsFields';

let m: Mounted | undefined;
beforeEach(() => {
  resetControlsForTest();
  localStorage.clear();
  reloadCommandsForTest();
});
afterEach(() => {
  if (m) unmount(m);
  m = undefined;
});

const pageId = () => getControls().activePageId;
const cardOf = (id: string): Card => getControls().pages[0].cards.find((c) => c.id === id)!;
const q = <T extends Element = HTMLInputElement>(testId: string) => document.querySelector(`[data-testid="${testId}"]`) as T;
const qa = <T extends Element = HTMLInputElement>(testId: string) => [...document.querySelectorAll(`[data-testid="${testId}"]`)] as T[];

/** The dialog for a card as the canvas shows it: drawn anew from the store at every change. */
function LiveCard(props: { id: string; onClose?: () => void }) {
  const { pages } = useControls();
  const card = pages[0].cards.find((c) => c.id === props.id);
  return card ? <CardSettingsDialog card={card} pageId={pages[0].id} onClose={props.onClose ?? (() => {})} onDelete={() => {}} /> : null;
}

function openCard(type: CardType, patch: Partial<Card> = {}, onClose?: () => void): string {
  const id = addCard(pageId(), type);
  if (Object.keys(patch).length) updateCard(pageId(), id, patch);
  m = mount(<LiveCard id={id} onClose={onClose} />);
  return id;
}

function commitNumber(input: HTMLInputElement, text: string) {
  typeInto(input, text);
  act(() => void input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })));
}

function openParameters() {
  act(() => (q('csd-params').querySelector('.modal-section-head') as HTMLElement).click());
}

describe('card settings number fields', () => {
  it.each<[CardType, string, string, keyof Card, number]>([
    ['buzzer', 'csd-freq', '5', 'freq', 20],
    ['buzzer', 'csd-freq', '30000', 'freq', 20000],
    ['buzzer', 'csd-freq', '1200.6', 'freq', 1201],
    ['buzzer', 'csd-freq', '12.6', 'freq', 20],
    ['buzzer', 'csd-duration', '10', 'durationMs', 30],
    ['buzzer', 'csd-gap', '20000', 'gapMs', 10000],
    ['monitor', 'csd-decimals', '9', 'decimals', 8],
    ['monitor', 'csd-decimals', '2.5', 'decimals', 2.5],
    ['button', 'csd-interval', '20', 'minIntervalMs', 50],
    ['slider', 'csd-interval', '5', 'minIntervalMs', 10],
    ['led', 'csd-value', '1,5', 'value', 1.5],
  ])('%s %s: %s is stored as %s', (type, testId, typed, field, stored) => {
    const id = openCard(type);
    commitNumber(q(testId), typed);
    expect(cardOf(id)[field]).toBe(stored);
  });

  it.each(['0', '-2'])('a slider step of %s is stored as 1, on the card and on a group child', (typed) => {
    const id = openCard('slider', { step: 5 });
    openParameters();
    commitNumber(q('csd-step'), typed);
    expect(cardOf(id).step).toBe(1);
    unmount(m!);
    const gid = openCard('group');
    commitNumber(q('csd-child-step'), typed);
    expect(cardOf(gid).children![0].step).toBe(1);
  });

  it('puts the stored value back for a text that is not a number, and for a value clamped to the stored one', () => {
    const id = openCard('buzzer', { freq: 440 });
    const box = q('csd-freq');
    commitNumber(box, 'abc');
    expect(cardOf(id).freq).toBe(440);
    expect(box.value).toBe('440');
    commitNumber(box, '5');
    expect(box.value).toBe('20');
    commitNumber(box, '3');
    expect(cardOf(id).freq).toBe(20);
    expect(box.value).toBe('20');
  });
});

describe('card settings sections', () => {
  it('adds no ninth child to a group', () => {
    const id = openCard('group');
    const add = q<HTMLSelectElement>('csd-add-child');
    for (let i = cardOf(id).children!.length; i < 8; i++) choose(add, 'led');
    expect(cardOf(id).children).toHaveLength(8);
    const before = JSON.stringify(cardOf(id));
    choose(add, 'slider');
    expect(JSON.stringify(cardOf(id))).toBe(before);
    expect(add.value).toBe('');
  });

  it('keeps the third template and label of a switch set back to two positions', () => {
    const id = openCard('switch');
    openParameters();
    choose(q<HTMLSelectElement>('csd-positions'), '3');
    expect(cardOf(id)).toMatchObject({ positions: 3, templates: ['SW:1!', 'SW:0!', ''], labels: ['开', '关', ''] });
    const third = qa('csd-switch-template')[2];
    typeInto(third, 'SW:2!');
    act(() => void third.dispatchEvent(new FocusEvent('focusout', { bubbles: true })));
    choose(q<HTMLSelectElement>('csd-positions'), '2');
    expect(cardOf(id)).toMatchObject({ positions: 2, templates: ['SW:1!', 'SW:0!', 'SW:2!'], labels: ['开', '关', ''] });
    expect(qa('csd-switch-template')).toHaveLength(3);
    expect(qa('csd-switch-label')).toHaveLength(3);
    expect(qa('csd-switch-template')[2].placeholder).toBe('第 3 档指令（）');
  });

  it.each([
    ['', KEYPAD_SCRIPT_EXAMPLE],
    ['  \n', KEYPAD_SCRIPT_EXAMPLE],
    ['send("X")', 'send("X")'],
  ])('a keypad with the script %j switched to script mode holds %j', (script, expected) => {
    const id = openCard('keypad', { script });
    choose(q<HTMLSelectElement>('csd-mode'), 'script');
    expect(cardOf(id)).toMatchObject({ useScript: true, script: expected });
    expect(q<HTMLTextAreaElement>('csd-script').value).toBe(expected);
    choose(q<HTMLSelectElement>('csd-mode'), 'template');
    expect(cardOf(id)).toMatchObject({ useScript: false, script: expected });
  });

  it('widens a card over its neighbour without moving either', () => {
    const id = openCard('button');
    const other = addCard(pageId(), 'button');
    const b = cardOf(other);
    expect(b.x).toBe(cardOf(id).x + 1);
    choose(q<HTMLSelectElement>('csd-width'), '2');
    expect(cardOf(id).w).toBe(2);
    expect(cardOf(other)).toMatchObject({ x: b.x, y: b.y });
    expect(rectsOverlap(cardOf(id), cardOf(other))).toBe(true);
  });

  it('keeps a joystick square when set to one cell', () => {
    const id = openCard('joystick');
    choose(q<HTMLSelectElement>('csd-width'), '1');
    expect(cardOf(id)).toMatchObject({ w: 2, h: 2 });
  });

  it('captures a key for a keypad direction, kept from the window, and leaves it on Escape', () => {
    const id = openCard('keypad');
    const onWindow = vi.fn();
    window.addEventListener('keydown', onWindow);
    const box = q('csd-key-0');
    act(() => box.focus());
    expect(box.value).toBe('按下任意键…');
    act(() => void box.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowUp', bubbles: true, cancelable: true })));
    expect(cardOf(id).keys![0]).toBe('ArrowUp');
    expect(box.value).toBe('↑');
    expect(document.activeElement).not.toBe(box);
    act(() => box.focus());
    act(() => void box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true })));
    expect(cardOf(id).keys![0]).toBe('ArrowUp');
    window.removeEventListener('keydown', onWindow);
    expect(onWindow).not.toHaveBeenCalled();
  });

  it('closes on a press on the dimmed area only', () => {
    const onClose = vi.fn();
    openCard('led', {}, onClose);
    act(() => void q('card-settings').dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));
    expect(onClose).not.toHaveBeenCalled();
    act(() => void q('card-settings-mask').dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));
    expect(onClose).toHaveBeenCalledOnce();
  });

  it('titles the dialog with the type label and the card name', () => {
    openCard('keymon', { name: 'fire' });
    expect(document.querySelector('.csd-head')!.textContent).toBe('单键监控设置 · fire');
  });
});

describe('command settings', () => {
  const newGroup = () => {
    addCommandGroup('G');
    return getCommands().groups.find((g) => g.name === 'G')!.id;
  };
  function LiveCommand(props: { id: string; onClose: () => void }) {
    useCommands();
    const find = (list: unknown[]): Command | undefined => {
      for (const n of list as (Command & { items?: unknown[] })[]) {
        if (n.id === props.id && !n.items) return n;
        const deeper = n.items && find(n.items);
        if (deeper) return deeper;
      }
      return undefined;
    };
    const item = find(getCommands().groups);
    return item ? <CommandSettingsDialog item={item} onClose={props.onClose} /> : null;
  }

  it('keeps the template while in script mode and shows it again after', () => {
    const id = addCommand(newGroup())!;
    m = mount(<LiveCommand id={id} onClose={() => {}} />);
    const tpl = q<HTMLTextAreaElement>('cmd-template');
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!.call(tpl, 'GO!');
      tpl.dispatchEvent(new Event('input', { bubbles: true }));
    });
    act(() => q('cmd-script-on').click());
    expect(q('cmd-template')).toBeNull();
    expect(q<HTMLTextAreaElement>('cmd-script').placeholder).toContain('ALARM:high!');
    act(() => q('cmd-script-on').click());
    expect(q<HTMLTextAreaElement>('cmd-template').value).toBe('GO!');
  });

  it('deletes its command and closes', () => {
    const id = addCommand(newGroup())!;
    const onClose = vi.fn();
    m = mount(<LiveCommand id={id} onClose={onClose} />);
    act(() => q('cmd-delete').click());
    expect(getCommands().groups.find((g) => g.name === 'G')!.items).toHaveLength(0);
    expect(onClose).toHaveBeenCalledOnce();
    expect(q('command-settings')).toBeNull();
  });
});
