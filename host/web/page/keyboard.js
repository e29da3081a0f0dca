// The pages' keyboard and its legend (built into each page where it says kg:include
// keyboard.js): the keys drawn in a box (#keyboard, styled by base.css) as the agent lights
// them, white keys side by side across the width and black keys over their gaps, zoomed to the
// notes in use, and lit from the LED matrix (a colour code a key); and the legend of what the
// colours stand for.

const kgIsBlack = (note) => [1, 3, 6, 8, 10].includes(note % 12);

// Returns: the notes to show, [low, high], for the notes in use used ([low, high], or null:
// every key) on a keyboard of the notes first to last: the whole octaves they fall in, an
// octave more on each side when those span less than two, within the keyboard.
function kgZoom(used, first, last) {
  if (!used || used[0] > used[1]) return [first, last];
  let low = Math.max(first, used[0] - (used[0] % 12));
  let high = Math.min(last, used[1] + (11 - (used[1] % 12)));
  if (high - low < 24) { low = Math.max(first, low - 12); high = Math.min(last, high + 12); }
  return [low, high];
}

// A keyboard in box. notes: the MIDI note of each key, in key order (key k, from 1, is
// notes[k - 1]); shown: [low, high], the notes drawn (kgZoom); tapped(k): called with the key a
// finger or the mouse taps, when given. Each key is a div with data-key (from 1) and
// data-note, and, once lit, data-code and data-lit ("1" or "").
class KgKeyboard {
  constructor(box, tapped) {
    this.box = box;
    this.tapped = tapped;
    this.keys = [];  // by key, from 0: its div, or undefined when it is not shown
    this.drawn = ""; // what was drawn, to draw only when it changes
  }

  draw(notes, shown) {
    const drawn = notes.join(",") + "/" + shown.join(":");
    if (drawn === this.drawn) return;
    this.drawn = drawn;
    this.box.textContent = "";
    this.keys = [];
    const inside = (n) => n >= shown[0] && n <= shown[1];
    const whites = Math.max(1, notes.filter((n) => inside(n) && !kgIsBlack(n)).length);
    const w = 100 / whites;
    let x = 0;
    notes.forEach((note, k) => {
      if (!inside(note)) return;
      const el = document.createElement("div");
      if (kgIsBlack(note)) { el.className = "black"; el.style.left = (x - w * 0.3) + "%"; el.style.width = (w * 0.6) + "%"; }
      else { el.className = "white"; el.style.left = x + "%"; el.style.width = w + "%"; x += w; }
      el.dataset.key = k + 1;
      el.dataset.note = note;
      if (this.tapped) el.addEventListener("click", () => this.tapped(k + 1));
      this.box.appendChild(el);
      this.keys[k] = el;
    });
  }

  // Lights the keys shown from matrix (a code a key, from key 1), colourOf(code) the colour
  // of a code.
  light(matrix, colourOf) {
    this.keys.forEach((el, k) => {
      const code = matrix[k] || 0;
      if (el.dataset.code === String(code)) return;
      el.dataset.code = code;
      el.style.background = code ? colourOf(code) : (el.className === "black" ? "#111" : "#f4f4f4");
      el.dataset.lit = code ? "1" : "";
    });
  }
}

// Fills box (#legend) with items, each {colour, text} (a swatch of colour, then text), or
// {dark: true, text} (a dashed swatch: what stays dark); an item's id, when given, is its
// element's.
function kgLegend(box, items) {
  box.textContent = "";
  for (const item of items) {
    const span = document.createElement("span");
    if (item.id) span.id = item.id;
    if (item.code !== undefined) span.dataset.code = item.code;
    const swatch = document.createElement("span");
    swatch.className = item.dark ? "swatch dark" : "swatch";
    if (!item.dark) swatch.style.background = item.colour;
    span.append(swatch, item.text);
    box.appendChild(span);
  }
}
