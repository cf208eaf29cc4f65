// What the browser remembers between visits (layouts, switches), kept in
// localStorage.

// The browser's localStorage, or null: reading `localStorage` itself throws
// where the browser forbids storage.
export function browserStorage() {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

// Storage may refuse access altogether (privacy settings). The wrapper then
// keeps the preferences in memory, so the tab still behaves as switched.
export function safeStorage(storage) {
  const memory = new Map();
  return {
    getItem(key) {
      try {
        return storage.getItem(key);
      } catch {
        return memory.has(key) ? memory.get(key) : null;
      }
    },
    setItem(key, value) {
      memory.set(key, value);
      try {
        storage.setItem(key, value);
      } catch {
        // Kept in memory only.
      }
    },
  };
}
