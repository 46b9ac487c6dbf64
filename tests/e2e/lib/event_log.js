// A log of JSON lines that a watching program (the probe window, the X test client) writes as
// events arrive, read as the test goes: marks, what came since a mark, and bounded waits on it.
import { waitFor } from './processes.js';

export class EventLog {
  /** `label` names the log in a failed wait; a subclass gives the text through `logText()`. */
  constructor(label) {
    this.label = label;
  }

  /** Every complete line so far, parsed. */
  events() {
    const text = this.logText();
    const complete = text.slice(0, text.lastIndexOf('\n') + 1);
    return complete
      .split('\n')
      .filter((l) => l !== '')
      .map((l) => JSON.parse(l));
  }

  /** A position in the log; `since(mark)` returns what came after it. */
  mark() {
    return this.events().length;
  }

  since(mark) {
    return this.events().slice(mark);
  }

  /** Waits until `accept(eventsSinceMark)` is truthy and returns that value. */
  waitSince(mark, accept, { timeoutMs = 10000, what }) {
    return waitFor(() => accept(this.since(mark)), { timeoutMs, what }).catch((error) => {
      const seen = this.since(mark);
      error.message += `\n${this.label} since the mark (${seen.length}, the last 60):\n${seen
        .slice(-60)
        .map((e) => JSON.stringify(e))
        .join('\n')}`;
      throw error;
    });
  }
}
