// The pages' link to the native side: command calls and event subscriptions over the bridge that
// the application injects into every page of its own origin.

export interface EventRecord<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type Unlisten = () => Promise<void>;

interface NativeBridge {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(name: string, handler: (event: EventRecord) => void): Promise<Unlisten>;
}

declare global {
  interface Window {
    __dictora?: NativeBridge;
  }
}

function bridge(): NativeBridge {
  const b = window.__dictora;
  if (!b) throw new Error('the native bridge is not available');
  return b;
}

// Calls a command by name with an object of arguments; resolves with its JSON answer and
// rejects with its error text.
export function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return bridge().invoke(name, args) as Promise<T>;
  } catch (e) {
    return Promise.reject(String(e));
  }
}

// Subscribes to an event ("*" for every event); resolves with the function that unsubscribes.
export function listen<T = unknown>(name: string, handler: (event: EventRecord<T>) => void): Promise<Unlisten> {
  try {
    return bridge().listen(name, handler as (event: EventRecord) => void);
  } catch (e) {
    return Promise.reject(String(e));
  }
}
