// Meeting view: recording, live transcript, meeting list and detail. Hooks of the frame, empty
// until the view is built.

// Start-up: wires the view, subscribes its four events and reads the pending suggestion, whether
// a meeting records and the meeting list.
export function wireMeeting(): void {}
