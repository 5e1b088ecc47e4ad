// The server, argument file, Java and instance world that the Server panel
// chose for a managed world, kept until the managed-world editor takes them.

let choice = null;
const listeners = new Set();

export function useForManagedWorld(values) {
  choice = { ...values };
  for (const listener of listeners) listener(choice);
}

export function managedWorldChoice() {
  return choice;
}

export function onManagedWorldChoice(listener) {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
