// A picture as tools leave it: a JPEG with bytes that are no marker between its segments, which decoders
// pass over (libjpeg warns of "extraneous bytes") while the picture still shows.

// A 5 x 3 JPEG as an encoder wrote it, with its JFIF and comment segments before its tables and frame.
export const JPEG_5X3 = Uint8Array.from(
  atob(
    "/9j/4AAQSkZJRgABAgAAAQABAAD//gAQTGF2YzU5LjM3LjEwMAD/2wBDAAgoKC8oLzc3Nzc3N0E8QUNDQ0FBQUFDQ0NISEhVVVVISEhDQ0hIUFBV" +
      "VVxfXFdXVVdfX2RkZHh4c3OMjJGsrM//xABlAAEBAAAAAAAAAAAAAAAAAAAEBQEBAQAAAAAAAAAAAAAAAAAABQYQAAEDAAsBAAAAAAAAAAAAAAIAAR" +
      "Jyk2JCQTLSA7ERMWERAAEEAgMBAAAAAAAAAAAAAAEAIQIREgOxQrIi/8AAEQgAAwAFAwEiAAIRAAMRAP/aAAwDAQACEQMRAD8AlkzBHoRyD6LFh9Z0" +
      "aVkKsNKbuXKA8KSqHWThF+o4TMRd2/1L0V//2Q==",
  ),
  (c) => c.charCodeAt(0),
);

// A line break an editor added, a 0xFF 0x00 pair (no marker) and a tool's padding: 9 bytes.
export const STRAY_BYTES = new Uint8Array([0x0d, 0x0a, 0x00, 0xff, 0x00, ...new TextEncoder().encode("junk")]);

// `jpeg` with `stray` put after each of its first `segments` segments after its start of image.
export function withStrayBytes(jpeg: Uint8Array, stray: Uint8Array, segments: number): Uint8Array {
  const parts = [jpeg.subarray(0, 2)];
  let at = 2;
  for (let i = 0; i < segments; i += 1) {
    if (jpeg[at] !== 0xff) throw new Error(`no segment at ${at}`);
    const end = at + 2 + jpeg[at + 2] * 256 + jpeg[at + 3];
    parts.push(jpeg.subarray(at, end), stray);
    at = end;
  }
  parts.push(jpeg.subarray(at));
  return Uint8Array.from(parts.flatMap((part) => [...part]));
}
