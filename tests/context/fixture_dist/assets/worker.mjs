export const answer = 42;
self.postMessage(answer);
