// Per-letter styles: each letter of the text animates by itself. They keep
// the plain layout and replace the coverage step. A letter is a cell of uGX:
// cell i reaches from pen x uGX[i] to uGX[i + 1]; uGX[cells] is the advance
// of the whole text, so the gap after each copy belongs to no cell.

int letterCells() {
    return clamp(int(CELL_COUNT + 0.5), 0, 127);
}

// The cell that holds pen position x (strip pixels from the pen origin), or
// -1 outside every cell. The CPU chooses how it is found (CELLS_COUNTED):
// the cells of a short text whose cells run left to right are counted one
// by one, every pixel reading the same cell edge in the same step, which is
// cheaper than halving, where each pixel reads the edges at its own indices.
// Both give the same cell there. Otherwise the cells are halved. The loops'
// bounds are the same for every pixel, so the search not taken costs
// nothing.
int cellAt(float x) {
    int cells = letterCells();
    if (cells < 1 || x < 0.0 || x >= uGX[cells]) return -1;
    // The count comes from a uniform; the shader bounds it itself, to the
    // cells there are and to the longest text the CPU ever has counted.
    int counted = clamp(int(CELLS_COUNTED + 0.5), 0, min(cells, COUNTED_CELL_LIMIT));
    int lo = 0;
    for (int k = 1; k < counted; ++k) lo += uGX[k] <= x ? 1 : 0;
    int hi = cells;
    int halvings = counted > 0 ? 0 : 8; // 8 halvings cover 256 cells
    for (int i = 0; i < halvings; ++i) {
        if (hi - lo <= 1) break;
        int mid = (lo + hi) / 2;
        if (uGX[mid] <= x) lo = mid; else hi = mid;
    }
    return lo;
}

// Letters jump up by up to 0.7 Warp line boxes, each 0.55 rad behind the
// one before, rows 0.3 rad apart.
float bounceCoverage(float x, float v, float row, float spx) {
    float letter = float(cellAt(x));
    float hop = abs(sin(TAU * PHASE * 2.0 - letter * 0.55 - row * 0.3)) * WARP * 0.7;
    TAKE_COLOUR(x, v + hop, 1.0);
    return coverage(textSdf(x, v + hop), spx);
}

// Letters flip about the middle of their line box, each 0.045 of a cycle
// after its left neighbour; `shade` darkens a letter seen edge-on.
float flipCoverage(float x, float v, float spx, inout float shade) {
    int cell = cellAt(x);
    float letter = float(cell);
    float turn = TAU * fract(PHASE - letter * 0.045) * max(WARP, 0.05) * 2.0;
    float c = cos(turn);
    float squeeze = signNonZero(c) * max(abs(c), 0.03);
    float flippedV = 0.5 + (v - 0.5) / squeeze;
    shade *= 0.4 + 0.6 * abs(c);
    if (cell < 0) return 0.0;
    float inBox = step(abs(v - 0.5), 0.5 * abs(c) + 0.02);
    TAKE_COLOUR(x, flippedV, inBox);
    // A squeezed letter gets a correspondingly wider edge.
    return coverage(textSdf(x, flippedV), spx / max(abs(c), 0.1)) * inBox;
}

// Letters turn about the centre of their cell and line box. A turned letter
// reaches into the next cells, so both neighbours are read as well; each of
// the three reads only its own letter's cell of the strip, or the turned
// neighbours would bring ghosts of the letters next to them along. Without
// the outline the coverage grows with the field value and is 0 where the
// field is, so the coverage of the largest of the three values is the
// largest coverage: one coverage instead of three.
float spinCoverage(float x, float v, float row, float spx) {
    int cell = cellAt(x);
    if (cell < 0) return 0.0;
    int cells = letterCells();
#if KT_OUTLINE
    float cov = 0.0;
#else
    float field = 0.0;
#endif
    for (int j = -1; j <= 1; ++j) {
        int other = cell + j;
        if (other < 0 || other >= cells) continue;
        float left = uGX[other], right = uGX[other + 1];
        float centre = 0.5 * (left + right);
        float turn = WARP * PI * 0.6 * sin(TAU * PHASE - float(other) * 0.6 - row * 0.4);
        vec2 p = ktRot(-turn) * vec2(x - centre, (v - 0.5) * LINE_HEIGHT);
        float sx = centre + p.x;
        float inCell = step(left, sx) * (1.0 - step(right, sx));
        TAKE_COLOUR(sx, 0.5 + p.y / LINE_HEIGHT, inCell);
#if KT_OUTLINE
        cov = max(cov, inCell * coverage(textSdf(sx, 0.5 + p.y / LINE_HEIGHT), spx));
#else
        field = max(field, inCell * textSdf(sx, 0.5 + p.y / LINE_HEIGHT));
#endif
    }
#if KT_OUTLINE
    return cov;
#else
    return coverage(field, spx);
#endif
}

// Letters grow and shrink vertically about the baseline.
float stretchCoverage(float x, float v, float row, float spx) {
    float letter = float(cellAt(x));
    float scale = max(1.0 + WARP * 0.8 * sin(TAU * PHASE * 2.0 - letter * 0.7 + row * 0.5), 0.15);
    TAKE_COLOUR(x, BASELINE + (v - BASELINE) / scale, 1.0);
    return coverage(textSdf(x, BASELINE + (v - BASELINE) / scale), spx / min(scale, 1.0));
}
