// How a list of names that must agree with their declaration differs from it, for tests: a
// failure then says which names one side lacks, never only that two sizes differ.
export interface NameDifference {
  /** declared, but missing from the list */
  notListed: string[];
  /** in the list, but declared nowhere */
  notDeclared: string[];
}

export function compareNames(listed: Iterable<string>, declared: Iterable<string>): NameDifference {
  const list = new Set(listed);
  const source = new Set(declared);
  return {
    notListed: [...source].filter((n) => !list.has(n)).sort(),
    notDeclared: [...list].filter((n) => !source.has(n)).sort(),
  };
}

/** What `compareNames` answers where the two agree. */
export const SAME_NAMES: NameDifference = Object.freeze({ notListed: [], notDeclared: [] }) as NameDifference;
