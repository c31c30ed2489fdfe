// Reads colours back from a screenshot: the PNG is decoded by the browser
// itself (an image drawn on a canvas), and the pixels close to each wanted
// colour are counted.

// The colour of fg at opacity alpha painted over bg (each [r, g, b]).
export function blend(fg, alpha, bg) {
  return fg.map((c, i) => Math.round(alpha * c + (1 - alpha) * bg[i]));
}

export function hex(h) {
  return [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16));
}

// { width, height, counts } for a PNG buffer: counts[k] is the number of
// pixels within tol of colours[k] in every channel, inside region
// ({ x, y, width, height } in image pixels) when one is given.
export async function colourCounts(context, png, colours, tol = 3, region = null) {
  const page = await context.newPage();
  try {
    return await page.evaluate(async ([b64, cols, tol, region]) => {
      const img = new Image();
      img.src = "data:image/png;base64," + b64;
      await img.decode();
      const canvas = document.createElement("canvas");
      canvas.width = img.width;
      canvas.height = img.height;
      const g = canvas.getContext("2d");
      g.drawImage(img, 0, 0);
      const r = region || { x: 0, y: 0, width: img.width, height: img.height };
      const d = g.getImageData(Math.round(r.x), Math.round(r.y), Math.round(r.width), Math.round(r.height)).data;
      const counts = cols.map(() => 0);
      for (let i = 0; i < d.length; i += 4) {
        for (let k = 0; k < cols.length; k++) {
          const c = cols[k];
          if (Math.abs(d[i] - c[0]) <= tol && Math.abs(d[i + 1] - c[1]) <= tol && Math.abs(d[i + 2] - c[2]) <= tol) {
            counts[k]++;
          }
        }
      }
      return { width: img.width, height: img.height, counts };
    }, [png.toString("base64"), colours, tol, region]);
  } finally {
    await page.close();
  }
}
