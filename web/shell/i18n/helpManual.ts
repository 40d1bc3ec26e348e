// The shape of the built-in manual's texts. The manual is data, so that the
// dialog only renders it; marks inside a text are data too, never markup.

/** A run of text, plain or marked as emphasis, code or a key. */
export type HelpInline = string | { readonly b: string } | { readonly code: string } | { readonly kbd: string };

/** A text: plain, or runs put one after another. */
export type HelpText = string | readonly HelpInline[];

export type HelpBlock =
  | { readonly kind: 'p'; readonly text: HelpText }
  | { readonly kind: 'ol' | 'ul'; readonly items: readonly HelpText[] }
  | {
      readonly kind: 'table';
      readonly head?: readonly [string, string];
      readonly rows: readonly (readonly [HelpText, HelpText])[];
    }
  | { readonly kind: 'code'; readonly text: string };

/** A section that folds; `hint` shows as a help mark beside the title. */
export interface HelpSection {
  readonly title: string;
  readonly hint?: string;
  readonly blocks: readonly HelpBlock[];
}

export type HelpTabKey = 'start' | 'panels' | 'ai' | 'canvas' | 'script' | 'keys' | 'export';

export interface HelpTab {
  readonly key: HelpTabKey;
  readonly label: string;
  /** The paragraph above the sections. */
  readonly lead?: HelpText;
  readonly sections: readonly HelpSection[];
}

export interface HelpManual {
  readonly title: string;
  readonly doneText: string;
  /** The section head's tooltip while open and while folded. */
  readonly foldText: string;
  readonly unfoldText: string;
  readonly tabs: readonly HelpTab[];
}
