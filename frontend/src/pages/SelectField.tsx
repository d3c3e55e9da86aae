// A labelled choice among a few values, styled as the other fields.
import { useId } from "react";

export function SelectField({ label, value, options, onChange, autoFocus }: {
  label: string;
  value: string;
  options: [string, string][];
  onChange: (value: string) => void;
  autoFocus?: boolean;
}) {
  const id = useId();
  return (
    <div className="field">
      <label htmlFor={id}>{label}</label>
      <select id={id} autoFocus={autoFocus} value={value} onChange={(event) => onChange(event.target.value)}>
        {options.map(([optionValue, text]) => (
          <option key={optionValue} value={optionValue}>
            {text}
          </option>
        ))}
      </select>
    </div>
  );
}
