# Sourced by the photo benchmarks: make_24mp_samples DIR writes DIR/sample_1.jpg … sample_4.jpg,
# 6000 x 4000 JPEGs (~Q85) of coarse noise with fine grain, so each decodes like a real photo.
make_24mp_samples() {
  local work=$1 seed
  for seed in 1 2 3 4; do
    vips gaussnoise "$work/noise.v" 1500 1000 --sigma 50 --mean 128 --seed "$seed"
    vips bandjoin "$work/noise.v $work/noise.v $work/noise.v" "$work/rgb.v"
    vips resize "$work/rgb.v" "$work/big.v" 4 --kernel linear
    vips gaussnoise "$work/fine.v" 6000 4000 --sigma 12 --mean 0 --seed "$seed"
    vips add "$work/big.v" "$work/fine.v" "$work/sum.v"
    vips cast "$work/sum.v" "$work/sample_$seed.jpg[Q=85]" uchar
  done
  rm -f "$work"/*.v
}
