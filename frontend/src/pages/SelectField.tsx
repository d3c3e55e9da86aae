// A labelled choice among a few values, styled as the other fields.
import { useId, type Ref } from "react";

export function SelectField({ label, value, options, onChange, ref }: {
  label: string;
  value: string;
  options: [string, string][];
  onChange: (value: string) => void;
  ref?: Ref<HTMLSelectElement>;
}) {
  const id = useId();
  return (
    <div className="field">
      <label htmlFor={id}>{label}</label>
      <select ref={ref} id={id} value={value} onChange={(event) => onChange(event.target.value)}>
        {options.map(([optionValue, text]) => (
          <option key={optionValue} value={optionValue}>
            {text}
          </option>
        ))}
      </select>
    </div>
  );
}
