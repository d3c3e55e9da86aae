// The text of a field the student types into, held by the field itself. A field whose value the page
// writes from its state at every render loses what the student typed when a render of its form is
// committed after the field took the text and before the page heard of it (a read's reply or a stale
// mark, flushed between the input event's listeners): the render writes the older text back, and the
// change is then never seen. This field shows the text when it appears (`initial` at first, what was typed
// when it appears again), no render writes its value afterwards, and the page hears each change; `clear`
// empties it once its text is sent.
import { useCallback, useRef, useState, type ChangeEvent } from "react";

type TextField = HTMLTextAreaElement | HTMLInputElement;

export function useFieldText<E extends TextField = HTMLTextAreaElement>(initial = "") {
  const ref = useRef<E>(null);
  const [text, setText] = useState(initial);
  const clear = useCallback(() => {
    if (ref.current) ref.current.value = "";
    setText("");
  }, []);
  const onChange = useCallback((event: ChangeEvent<E>) => setText(event.currentTarget.value), []);
  return { text, clear, field: { ref, defaultValue: text, onChange } };
}
