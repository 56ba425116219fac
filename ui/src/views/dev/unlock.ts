// The version label's unlock gesture: five clicks, each within 1.5 s of the one before.
export const UNLOCK_CLICKS = 5;
export const UNLOCK_GAP_MS = 1500;

export interface Timers {
  set: (run: () => void, ms: number) => number;
  clear: (id: number) => void;
}

const windowTimers: Timers = {
  set: (run, ms) => window.setTimeout(run, ms),
  clear: (id) => window.clearTimeout(id),
};

export class ClickCounter {
  private count = 0;
  private timer: number | null = null;

  constructor(private readonly timers: Timers = windowTimers) {}

  // Counts one click; true on the fifth, which also starts the count afresh.
  click(): boolean {
    if (this.timer !== null) this.timers.clear(this.timer);
    this.count += 1;
    this.timer = this.timers.set(() => {
      this.count = 0;
      this.timer = null;
    }, UNLOCK_GAP_MS);
    if (this.count < UNLOCK_CLICKS) return false;
    this.count = 0;
    return true;
  }
}
