// Node body components by node kind; the canvas renders `nodeComponents[node.kind]`.
export const nodeComponents = {};
