// Test stand-in: the report of one part, as the strict mode writes it.
export function solidReport(volume) {
  return { watertight: true, consistent_winding: true, non_manifold_edges: 0, nan_verts: 0, degenerate_faces: 0, volume };
}
