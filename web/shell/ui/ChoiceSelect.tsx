// A list of fixed choices: the caller gets the chosen entry's own value, never the option's text.

export type Choices<T extends string | number> = readonly (readonly [value: T, label: string])[];

export function ChoiceSelect<T extends string | number>(props: {
  testId: string;
  title: string;
  value: T;
  choices: Choices<T>;
  disabled?: boolean;
  onPick: (value: T) => void;
}) {
  return (
    <select
      className="input"
      data-testid={props.testId}
      title={props.title}
      value={props.value}
      disabled={props.disabled}
      onChange={(e) => {
        const choice = props.choices.find(([v]) => String(v) === e.target.value);
        if (choice) props.onPick(choice[0]);
      }}
    >
      {props.choices.map(([v, label]) => (
        <option key={v} value={v}>
          {label}
        </option>
      ))}
    </select>
  );
}
