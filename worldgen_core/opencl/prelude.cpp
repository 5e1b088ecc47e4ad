#include "worldgen_core/opencl/prelude.hpp"

namespace strandel::opencl {

namespace {

// Notes on the functions, kept out of the program text:
// - mn/mx are Java's Math.min/max (NaN operand wins, -0.0 below +0.0).
// - clip is the game's Mth.clamp: v < lo ? lo : min(v, hi).
// - fr rounds to float; fc is Java's (float) of a spline coordinate, whose
//   NaN is always the canonical quiet NaN.
// - ifloor and lfloor are the game's Mth.floor and lfloor: a saturating
//   cast, then one less when the cast went up (wrapping below the range).
// - Permutation indices are summed as unsigned so that they wrap like Java
//   ints instead of overflowing.
constexpr std::string_view kPrelude = R"CL(// QRN's native noise reference, expressed in OpenCL C. No fast math or FMA.
#pragma OPENCL EXTENSION cl_khr_fp64 : enable
#pragma OPENCL FP_CONTRACT OFF
constant int gradients[48]={1,1,0,-1,1,0,1,-1,0,-1,-1,0,1,0,1,-1,0,1,1,0,-1,-1,0,-1,0,1,1,0,-1,1,0,1,-1,0,-1,-1,1,1,0,0,-1,1,-1,1,0,0,-1,-1};
double mn(double a,double b){ if(isnan(a)) return a; if(isnan(b)) return b; if(a==0.0&&b==0.0) return signbit(a)?a:b; return a<=b?a:b; }
double mx(double a,double b){ if(isnan(a)) return a; if(isnan(b)) return b; if(a==0.0&&b==0.0) return signbit(a)?b:a; return a>=b?a:b; }
double clip(double x,double lo,double hi){ return x<lo?lo:mn(x,hi); }
double fr(double x){ return (double)(float)x; }
double fc(double x){ return isnan(x)?as_double((ulong)0x7ff8000000000000UL):(double)(float)x; }
double flerp(double a,double b,double c){ return fr(b+fr(a*fr(c-b))); }
double mix64(double a,double b,double c){ return b+a*(c-b); }
double fade(double x){ return ((x*x)*x)*((x*((x*6.0)-15.0))+10.0); }
int i32(double x){ if(!isfinite(x)) return 0; double v=fmod(trunc(x),4294967296.0); if(v<0.0) v+=4294967296.0; return (int)(uint)v; }
int ifloor(double x){ int i=convert_int_sat(x); return x<(double)i?(int)((uint)i-1u):i; }
long lfloor(double x){ long i=convert_long_sat(x); return x<(double)i?(long)((ulong)i-1UL):i; }
double wrap64(double x){ return x-(double)lfloor(x/33554432.0+0.5)*33554432.0; }
double grad(int i,double x,double y,double z){ constant int *g=gradients+(i&15)*3; return ((double)g[0]*x+(double)g[1]*y)+(double)g[2]*z; }
int perm(global const int *p,int i){ return p[i&255]&255; }
int wadd(int a,int b){ return (int)((uint)a+(uint)b); }
__attribute__((noinline)) double improved(global const int *p,double x,double y,double z,double xo,double yo,double zo){
  x+=xo; y+=yo; z+=zo;
  int a=ifloor(x),b=ifloor(y),c=ifloor(z);
  double d=x-(double)a,e=y-(double)b,f=z-(double)c;
  int h=perm(p,a),i=perm(p,wadd(a,1));
  int j=perm(p,wadd(h,b)),k=perm(p,wadd(wadd(h,b),1)),l=perm(p,wadd(i,b)),m=perm(p,wadd(wadd(i,b),1));
  double n=grad(perm(p,wadd(j,c)),d,e,f);
  double o=grad(perm(p,wadd(l,c)),d-1.0,e,f);
  double q=grad(perm(p,wadd(k,c)),d,e-1.0,f);
  double r=grad(perm(p,wadd(m,c)),d-1.0,e-1.0,f);
  double s=grad(perm(p,wadd(wadd(j,c),1)),d,e,f-1.0);
  double t=grad(perm(p,wadd(wadd(l,c),1)),d-1.0,e,f-1.0);
  double u=grad(perm(p,wadd(wadd(k,c),1)),d,e-1.0,f-1.0);
  double v=grad(perm(p,wadd(wadd(m,c),1)),d-1.0,e-1.0,f-1.0);
  double fx=fade(d),fy=fade(e),fz=fade(f);
  return mix64(fz,mix64(fy,mix64(fx,n,o),mix64(fx,q,r)),mix64(fy,mix64(fx,s,t),mix64(fx,u,v)));
}
)CL";

}  // namespace

std::string_view opencl_prelude() { return kPrelude; }

}  // namespace strandel::opencl
