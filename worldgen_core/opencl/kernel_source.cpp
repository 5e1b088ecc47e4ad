/*
 * Translates density graphs into the text of one OpenCL program whose kernel writes the value of
 * every root for a point. compile() feeds the roots to a single Compiler; node() recurses through
 * translate() and its helpers, and each piece becomes a small function appended to the source
 * after the functions it calls. Noise permutation tables collect in a separate integer array that
 * every function receives. Errors travel up as strings, except WorldgenError, which compile()
 * catches. The results are later compared with the CPU bit for bit, so the order of operations in
 * the emitted text matters.
 */
#include "worldgen_core/opencl/kernel_source.hpp"

#include <cmath>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "common/convert.hpp"
#include "worldgen_core/opencl/prelude.hpp"
#include "worldgen_core/spline.hpp"

namespace strandel::opencl {

using namespace worldgen;

namespace {

constexpr const char* kBudget = "Density graph exceeds OpenCL compilation budget";
constexpr const char* kOutsideSubset = "Density node is outside the validated OpenCL subset";

// Limits on generation work, so that a huge graph fails here rather than in
// the device compiler.
constexpr std::size_t kMaxNesting = 127;
constexpr std::uint32_t kMaxFunctions = 4095;
constexpr std::size_t kMaxSourceBytes = 2'000'000;
constexpr std::size_t kMaxDataWords = 1'000'000;
// Larger bodies stay out of line, which keeps the device compiler's work bounded.
constexpr std::size_t kInlineBodyBytes = 512;

// Handle to a function already written to the source. y_dependent may be true without need, but
// false must be certain, because Cache2d accepts its child on that basis.
struct Function {
  std::string name;
  bool y_dependent = false;

  std::string call() const { return name + "(x,y,z,data)"; }
};

template <class T>
using Result = std::expected<T, std::string>;

// Lives for one compile() call. The memo tables are keyed by address, so the graph and the
// registry must stay alive and unchanged meanwhile, and two equal but separate nodes are emitted
// twice.
class Compiler {
 public:
  explicit Compiler(const DfRegistry& registry) : source_(opencl_prelude()), registry_(registry) {}

  Result<Function> node(const DfPtr& node);
  std::string& source() { return source_; }
  std::vector<std::int32_t>& data() { return data_; }

 private:
  Function function(const std::string& body, bool y_dependent);
  Result<Function> translate(const Df& node);
  Result<std::string> noise(const NormalNoisePtr& noise);
  Result<std::string> perlin(const PerlinNoise& noise);
  Result<Function> spline(const Spline& spline);
  Result<Function> mapped(const df::Mapped& node);
  Result<Function> two_args(const df::TwoArgs& node);

  std::string source_;
  std::vector<std::int32_t> data_;
  const DfRegistry& registry_;
  std::unordered_map<const Df*, Function> memo_;
  std::unordered_set<const Df*> visiting_;
  std::unordered_map<const NormalNoise*, std::string> noise_memo_;
  std::uint32_t counter_ = 0;
};

// Appends the body under the next free name, f0, f1 and so on. OpenCL C needs a function declared
// before its use, so callers must have emitted everything the body calls before they come here.
Function Compiler::function(const std::string& body, bool y_dependent) {
  Function f{"f" + std::to_string(counter_++), y_dependent};
  if (body.size() > kInlineBodyBytes) source_ += "__attribute__((noinline)) ";
  source_ += "double " + f.name + "(double x,double y,double z,global const int *data) { " + body + " }\n";
  return f;
}

Result<Function> Compiler::node(const DfPtr& ptr) {
  if (!ptr) return std::unexpected(std::string(kOutsideSubset));
  const Df* key = ptr.get();
  // Looked up before the limits, so reusing a finished node works even when the budget is spent.
  if (auto it = memo_.find(key); it != memo_.end()) return it->second;
  // visiting_ holds the nodes still being translated, so its size is the current depth: 128 nested
  // nodes pass and the next one fails. The limits are tested on entry only; a node that starts
  // within them may go past them.
  if (visiting_.size() > kMaxNesting || counter_ > kMaxFunctions || source_.size() > kMaxSourceBytes ||
      data_.size() > kMaxDataWords) {
    return std::unexpected(std::string(kBudget));
  }
  // A node that is still in the set is its own ancestor, for example through a reference back to a
  // density that contains it. Without this test the recursion would run until the nesting limit.
  if (!visiting_.insert(key).second) return std::unexpected(std::string("Recursive density graph"));
  Result<Function> f = translate(*ptr);
  // Removed on failure too. Only successful translations are remembered.
  visiting_.erase(key);
  if (f) memo_.emplace(key, *f);
  return f;
}

Result<Function> Compiler::translate(const Df& node) {
  switch (node.kind()) {
    case DfKind::Constant:
      return function("return " + number(node.as<df::Constant>().value) + ";", false);
    case DfKind::Reference: {
      // The parameter hides the member function of the same name, hence this->. The target goes
      // through the memo, so several references to one density share its function.
      auto target = this->node(registry_.get(node.as<df::Reference>().id));
      if (!target) return target;
      return function("return " + target->call() + ";", target->y_dependent);
    }
    // These kinds become a plain call of their child, with no caching or blending in the kernel.
    // for_each_child has to visit a child here, since the pointer is dereferenced right after.
    case DfKind::CacheAllInCell:
    case DfKind::BlendDensity:
    case DfKind::CacheOnce: {
      const DfPtr* child = nullptr;
      Df::for_each_child(node, [&](const DfPtr& c) { child = &c; });
      auto inner = this->node(*child);
      if (!inner) return inner;
      return function("return " + inner->call() + ";", inner->y_dependent);
    }
    case DfKind::FlatCache: {
      // The child at the column's quart corner, y = 0, as the CPU cache computes it.
      auto inner = this->node(node.as<df::FlatCache>().argument);
      if (!inner) return inner;
      // Clearing the two low bits rounds down to a multiple of four for negative numbers as well:
      // 7 becomes 4 and -1 becomes -4. With y fixed at 0.0 the result does not depend on y, even
      // if the child does.
      return function("return " + inner->name + "((double)(i32(x)&~3),0.0,(double)(i32(z)&~3),data);", false);
    }
    case DfKind::Cache2d: {
      auto inner = this->node(node.as<df::Cache2d>().argument);
      if (!inner) return inner;
      // The CPU cache keeps the first y it saw in a column; a kernel cannot repeat that.
      if (inner->y_dependent) return std::unexpected(std::string("Order-dependent Cache2D with Y-dependent input requires CPU"));
      // A child that ignores y gives the same value for whichever y came first, so no cache is
      // needed.
      return function("return " + inner->call() + ";", false);
    }
    case DfKind::Noise: {
      const auto& n = node.as<df::Noise>();
      auto name = noise(n.noise);
      if (!name) return std::unexpected(std::move(name.error()));
      // A y scale of zero, of either sign, removes y from the sample position. Written as a
      // negated equality, the test counts a NaN scale as dependent.
      return function("return " + *name + "(x*" + number(n.xz_scale) + ",y*" + number(n.y_scale) + ",z*" +
                          number(n.xz_scale) + ",data);",
                      !(n.y_scale == 0.0));
    }
    case DfKind::ShiftedNoise: {
      const auto& n = node.as<df::ShiftedNoise>();
      auto sx = this->node(n.shift_x);
      if (!sx) return sx;
      auto sy = this->node(n.shift_y);
      if (!sy) return sy;
      auto sz = this->node(n.shift_z);
      if (!sz) return sz;
      auto name = noise(n.noise);
      if (!name) return std::unexpected(std::move(name.error()));
      // The shifts are added after scaling, so they are not multiplied by the scale. They can
      // bring in y even when the y scale is zero.
      return function("return " + *name + "(x*" + number(n.xz_scale) + "+" + sx->call() + ",y*" +
                          number(n.y_scale) + "+" + sy->call() + ",z*" + number(n.xz_scale) + "+" + sz->call() +
                          ",data);",
                      !(n.y_scale == 0.0) || sx->y_dependent || sy->y_dependent || sz->y_dependent);
    }
    case DfKind::Shift: {
      const auto& n = node.as<df::Shift>();
      auto name = noise(n.noise);
      if (!name) return std::unexpected(std::move(name.error()));
      // ShiftA holds the second coordinate at zero and ShiftB passes z, x and zero in that order.
      // Neither reads y, so only ShiftXyz is marked as dependent on it.
      const char* args = n.kind == ShiftKind::ShiftA   ? "x*0.25,0.0,z*0.25"
                         : n.kind == ShiftKind::ShiftB ? "z*0.25,x*0.25,0.0"
                                                       : "x*0.25,y*0.25,z*0.25";
      return function("return " + *name + "(" + args + ",data)*4.0;", n.kind == ShiftKind::ShiftXyz);
    }
    case DfKind::RangeChoice: {
      const auto& n = node.as<df::RangeChoice>();
      auto input = this->node(n.input);
      if (!input) return input;
      auto in = this->node(n.when_in_range);
      if (!in) return in;
      auto out = this->node(n.when_out_of_range);
      if (!out) return out;
      // The range is half open: a value equal to the maximum takes the out-of-range branch, and so
      // does NaN, which fails both comparisons. Only the chosen branch is evaluated.
      return function("double v=" + input->call() + "; return " + number(n.min_inclusive) + "<=v && v<" +
                          number(n.max_exclusive) + "?" + in->call() + ":" + out->call() + ";",
                      input->y_dependent || in->y_dependent || out->y_dependent);
    }
    case DfKind::Clamp: {
      const auto& n = node.as<df::Clamp>();
      auto input = this->node(n.input);
      if (!input) return input;
      return function("return clip(" + input->call() + ", " + number(n.min) + ", " + number(n.max) + ");",
                      input->y_dependent);
    }
    case DfKind::Mapped:
      return mapped(node.as<df::Mapped>());
    case DfKind::TwoArgs:
      return two_args(node.as<df::TwoArgs>());
    case DfKind::SplineNode: {
      auto inner = spline(*node.as<df::SplineNode>().spline);
      if (!inner) return inner;
      return function("return " + inner->call() + ";", inner->y_dependent);
    }
    case DfKind::YClampedGradient: {
      const auto& n = node.as<df::YClampedGradient>();
      const std::string from_value = number(n.from_value), to_value = number(n.to_value);
      // Outside the range the end value is returned directly, without interpolation. With from_y =
      // 0 and to_y = 128, y = 32 gives t = 0.25 and reaches mix64, while y = -10 gives from_value.
      return function("double t=(y-" + number(n.from_y) + ")/(" + number(n.to_y) + "-" + number(n.from_y) +
                          "); return t<0.0?" + from_value + ":(t>1.0?" + to_value + ":mix64(t," + from_value + "," +
                          to_value + "));",
                      true);
    }
    case DfKind::Coordinate: {
      const Axis axis = node.as<df::Coordinate>().axis;
      return function(axis == Axis::X ? "return x;" : axis == Axis::Y ? "return y;" : "return z;", axis == Axis::Y);
    }
    // One node without a case fails the whole compile, so the graph stays on the CPU instead of
    // being approximated.
    default:
      return std::unexpected(std::string(kOutsideSubset));
  }
}

Result<Function> Compiler::mapped(const df::Mapped& n) {
  auto inner = node(n.argument);
  if (!inner) return inner;
  // Handled apart because its input is clipped first: an argument of 3 counts as 1 and gives 1/2 -
  // 1/24, about 0.4583.
  if (n.op == MappedOp::Squeeze) {
    return function("double v=clip(" + inner->call() + ",-1.0,1.0); return v/2.0-v*v*v/24.0;",
                    inner->y_dependent);
  }
  const char* expr = "v";
  // The argument is stored in v once, since an expression may use it up to three times. For v =
  // -2, HalfNegative gives -1 and QuarterNegative -0.5.
  switch (n.op) {
    case MappedOp::Abs: expr = "fabs(v)"; break;
    case MappedOp::Square: expr = "v*v"; break;
    case MappedOp::Cube: expr = "v*v*v"; break;
    case MappedOp::HalfNegative: expr = "v>0.0?v:v*0.5"; break;
    case MappedOp::Invert: expr = "1.0/v"; break;
    case MappedOp::QuarterNegative: expr = "v>0.0?v:v*0.25"; break;
    case MappedOp::Squeeze: break;
  }
  return function("double v=" + inner->call() + "; return " + expr + ";", inner->y_dependent);
}

// The first argument is evaluated into v; the second is called inside the expression, so a short
// cut that applies skips it entirely.
Result<Function> Compiler::two_args(const df::TwoArgs& n) {
  auto a1 = node(n.argument1);
  if (!a1) return a1;
  auto a2 = node(n.argument2);
  if (!a2) return a2;
  std::string expr;
  switch (n.op) {
    case TwoArgsOp::Add:
      expr = "v+" + a2->call();
      break;
    // The short cut yields +0.0 even for v = -0.0 or an infinite second operand, where a real
    // product could be -0.0 or NaN.
    case TwoArgsOp::Mul:
      // With a constant operand the game multiplies without the zero short cut.
      expr = n.constant_operand ? "v*" + a2->call() : "v==0.0?0.0:v*" + a2->call();
      break;
    case TwoArgsOp::Min: {
      // When v lies below the least value the second argument can take, v is the minimum and the
      // call is skipped. With a bound of -1, v = -2 returns at once but v = -1 still evaluates. A
      // bound stored in the node takes precedence over a computed one.
      const double bound = n.argument2_bound ? *n.argument2_bound : Df::min_value(*n.argument2, registry_);
      expr = "v<" + number(bound) + "?v:mn(v," + a2->call() + ")";
      break;
    }
    case TwoArgsOp::Max: {
      // The mirror case: v above the greatest possible second argument is returned directly.
      const double bound = n.argument2_bound ? *n.argument2_bound : Df::max_value(*n.argument2, registry_);
      expr = "v>" + number(bound) + "?v:mx(v," + a2->call() + ")";
      break;
    }
  }
  return function("double v=" + a1->call() + "; return " + expr + ";", a1->y_dependent || a2->y_dependent);
}

// Returns just a name, so callers work out y dependence from their own scales. A missing noise
// becomes a function that returns zero.
Result<std::string> Compiler::noise(const NormalNoisePtr& n) {
  if (!n) return function("return 0.0;", false).name;
  if (auto it = noise_memo_.find(n.get()); it != noise_memo_.end()) return it->second;
  auto first = perlin(n->first);
  if (!first) return first;
  auto second = perlin(n->second);
  if (!second) return second;
  const std::string factor = number(1.0181268882175227);
  // The second noise is sampled at coordinates stretched by the factor, and the sum of both is
  // multiplied by value_factor.
  const std::string name = function("return (" + *first + "(x,y,z,data)+" + *second + "(x*" + factor + ",y*" +
                                        factor + ",z*" + factor + ",data))*" + number(n->value_factor) + ";",
                                    true)
                               .name;
  noise_memo_.emplace(n.get(), name);
  return name;
}

// Emits one term for each level present; with none, the function returns 0.0. The input factor
// doubles and the value factor halves per level, so starting from 0.25 and 1, level 2 uses 1 and
// 0.25.
Result<std::string> Compiler::perlin(const PerlinNoise& noise) {
  std::string body = "double value=0.0;\n";
  double c = noise.input_factor;
  double w = noise.value_factor;
  for (std::size_t i = 0; i < noise.levels.size(); ++i) {
    if (const auto& level = noise.levels[i]) {
      // An infinite input factor turns the CPU's y-scale step into NaN
      // arithmetic that the prelude's octave does not repeat.
      if (!std::isfinite(c)) return std::unexpected(std::string(kOutsideSubset));
      // Taken before the table is appended, so it marks the table's first entry. Offsets are
      // written into the source as literals, which means data_ may only grow at its end.
      const std::size_t offset = data_.size();
      for (std::uint8_t entry : level->p) data_.push_back(static_cast<std::int32_t>(entry));
      const std::string scale = number(c);
      // The game's octave sum: (amplitude * value) * factor.
      body += "value += " + number(noise.amplitudes[i]) + "*improved(data+" + std::to_string(offset) + ",wrap64(x*" +
              scale + "),wrap64(y*" + scale + "),wrap64(z*" + scale + ")," + number(level->xo) + "," +
              number(level->yo) + "," + number(level->zo) + ")*" + number(w) + ";\n";
    }
    // Runs for absent levels too, because the factors depend on the level's index and not on how
    // many terms were emitted.
    c *= 2.0;
    w /= 2.0;
  }
  body += "return value;";
  return function(body, true).name;
}

// Emits a function that finds the segment of the coordinate and evaluates only the child splines
// that segment needs. The floats of the spline are written as doubles, which hold them exactly.
Result<Function> Compiler::spline(const Spline& s) {
  if (s.is_constant()) return function("return " + number(static_cast<double>(s.value)) + ";", false);
  auto coordinate = node(s.coordinate);
  if (!coordinate) return coordinate;
  std::vector<Function> values;
  values.reserve(s.values.size());
  bool y_dependent = coordinate->y_dependent;
  // Child splines recurse here directly and not through node(), so they are not memoised; their
  // coordinates are.
  for (const auto& value : s.values) {
    auto f = spline(*value);
    if (!f) return f;
    y_dependent = y_dependent || f->y_dependent;
    values.push_back(std::move(*f));
  }
  if (values.empty()) return std::unexpected(std::string("Empty spline"));
  // Locations and derivatives are indexed by value position below, so both need at least as many
  // entries as there are values.
  const std::size_t n = s.locations.size(), m = values.size();
  auto location = [&](std::size_t i) { return number(static_cast<double>(s.locations[i])); };
  auto derivative = [&](std::size_t i) { return number(static_cast<double>(s.derivatives[i])); };
  // Like the CPU, the coordinate is rounded to float before anything else.
  std::string body = "double c=fc(" + coordinate->call() + "); double locations[" + std::to_string(n) + "]={";
  for (std::size_t i = 0; i < n; ++i) body += (i ? "," : "") + location(i);
  // The search finds the first location greater than c, and the segment is the one before it. With
  // locations 0, 1, 2, c = 1 gives segment 1 and c = -1 gives segment -1. NaN fails every
  // comparison and lands in the last segment.
  body += "}; int lo=0,len=" + std::to_string(n) +
          "; while(len>0) { int span=len/2,mid=lo+span; if(c<locations[mid]) len=span; else {lo=mid+1;len-=span+1;} } "
          "int segment=lo-1;\n";
  // Beyond the ends the value continues along the derivative; a zero
  // derivative keeps the value unchanged (no 0 * infinity, no -0.0 + 0.0).
  auto extend = [&](std::size_t i) {
    if (s.derivatives[i] == 0.0f) return "return " + values[i].call() + ";";
    return "return fr(" + values[i].call() + "+fr(" + derivative(i) + "*fr(c-" + location(i) + ")));";
  };
  body += "if(segment<0) " + extend(0) + "\n";
  body += "if(segment==" + std::to_string(m - 1) + ") " + extend(m - 1) + "\n";
  // One branch per gap between neighbouring values. For l0 = 0, l1 = 2, d0 = 1, d1 = 0, v0 = 0, v1
  // = 1 and c = 1, f is 0.5, f8 is 2 - 1 = 1, f9 is 0 + 1 = 1, and f*(1-f) is 0.25.
  for (std::size_t i = 0; i + 1 < m; ++i) {
    body += "if(segment==" + std::to_string(i) + ") { double l0=" + location(i) + ",l1=" + location(i + 1) +
            ",d0=" + derivative(i) + ",d1=" + derivative(i + 1) + ",v0=" + values[i].call() +
            ",v1=" + values[i + 1].call() +
            "; double f=fr(fr(c-l0)/fr(l1-l0)); double f8=fr(fr(d0*fr(l1-l0))-fr(v1-v0)); "
            "double f9=fr(fr(-d1*fr(l1-l0))+fr(v1-v0)); return fr(flerp(f,v0,v1)+fr(fr(f*fr(1.0-f))*flerp(f,f8,f9))); }\n";
  }
  // With as many locations as values the branches above cover every segment; this gives the
  // function a return on the remaining path.
  body += "return NAN;";
  return function(body, y_dependent);
}

}  // namespace

// Writes the bit pattern, so no decimal conversion can round the value, and -0.0, infinities and
// NaN survive. 1.0 becomes as_double((ulong)0x3ff0000000000000UL).
std::string number(double value) { return fmt::format("as_double((ulong)0x{:016x}UL)", double_bits(value)); }

std::expected<ProgramSource, std::string> compile(std::span<const DfPtr> roots, const DfRegistry& registry) {
  if (roots.empty() || roots.size() > 8) return std::unexpected(std::string("Expected 1..8 density fields"));
  // One compiler serves all roots, so a subgraph they share is emitted once.
  Compiler compiler(registry);
  std::vector<std::string> calls;
  try {
    for (const DfPtr& root : roots) {
      auto f = compiler.node(root);
      if (!f) return std::unexpected(std::move(f.error()));
      calls.push_back(f->call());
    }
  } catch (const WorldgenError& e) {
    // A missing reference, met while translating or bounding.
    return std::unexpected(std::string(e.what()));
  }
  std::string& source = compiler.source();
  source +=
      "\nkernel void sample_batch(global const double *input, global double *output, global const int *data) { "
      "size_t i=get_global_id(0); double x=input[i*3], y=input[i*3+1], z=input[i*3+2];\n";
  const std::string k = std::to_string(roots.size());
  // Values are interleaved by point: with 6 roots, field 2 of point 10 goes to output[62].
  for (std::size_t j = 0; j < calls.size(); ++j) source += "output[i*" + k + "+" + std::to_string(j) + "]=" + calls[j] + ";\n";
  source += "}\n";
  ProgramSource program{std::move(source), std::move(compiler.data()), static_cast<std::uint32_t>(roots.size())};
  // A graph without noise tables leaves the array empty, and OpenCL cannot create a buffer of size
  // zero. No emitted function reads this word.
  if (program.data.empty()) program.data.push_back(0);
  return program;
}

}  // namespace strandel::opencl
