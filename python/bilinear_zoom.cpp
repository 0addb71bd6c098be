// bilinear_zoom for Python: the engine, the formats and the other libraries' resizes on numpy
// arrays. What a call asks for is put into the command line's words and resolved by the
// command line's own parser and job, so that every check and message is the tool's.
// Every function is called by Python with the GIL, from any thread; each lets it go for the
// zoom, the resize and the file's reading or writing. Arrays returned own their samples.
#include "formats/image.h"
#include "formats/image_files.h"
#include "libraries/libraries.h"
#include "rule/bilinear_plan.h"
#include "tool/job.h"
#include "tool/options.h"
#include "tool/run.h"
#include "zoom/explain.h"
#include "zoom/explain_like.h"
#include "zoom/linear.h"
#include "zoom/thread_pool.h"
#include "zoom/zoom_image.h"
#include "zoom/zoom_settings.h"

#include <pybind11/eval.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace
{

// The array stands where the command line has its INPUT. The job's checks of files look at
// this name, which no file can have, and find nothing.
const char kNoFile[] = "/dev/null/array";

// The words of a call, as bilinear-zoom would be run with them.
using Words = std::vector<std::string>;

// The message of a Failure without the pointer to --help, which Python has not.
std::string MessageOf(const Failure& failure)
{
    std::string message = failure.message;
    const std::string help = " (see --help)";
    // The length test comes first because message.size() - help.size() is unsigned and would wrap
    // round for a shorter message. The suffix has 13 characters, so "bad factor (see --help)" is
    // cut back to "bad factor", while a message that is nothing but the suffix is left whole.
    if (message.size() > help.size() &&
        message.compare(message.size() - help.size(), help.size(), help) == 0)
        message.erase(message.size() - help.size());
    return failure.thing.empty() ? message : failure.thing + ": " + message;
}

// FileError, made when the module is imported and held by it.
py::handle fileError;

[[noreturn]] void RaiseOsError(const std::string& path, const std::string& message)
{
    // The error is built with a single argument, since OSError reads two as an errno and its text,
    // and FileError's str() returns that argument as it stands. One argument leaves filename at
    // None, so it is set by hand. error_already_set then picks up the exception that
    // PyErr_SetObject has just put in place, so this needs the GIL.
    py::object error = fileError(path + ": " + message);
    error.attr("filename") = path;
    PyErr_SetObject(fileError.ptr(), error.ptr());
    throw py::error_already_set();
}

// An OSError whose text is the tool's line, "PATH: what is wrong", with the path as filename.
py::object MakeFileError(py::module_& module)
{
    // The dict serves as the globals of the executed text. A class takes its __module__ from the
    // __name__ it finds there, so without this entry FileError would not be shown as belonging to
    // this module.
    py::dict scope;
    scope["__name__"] = module.attr("__name__");
    py::exec(R"(
class FileError(OSError):
    """A file that cannot be read or written: str() is "PATH: what is wrong", as
    bilinear-zoom tells it, and filename is the path."""

    def __str__(self):
        return self.args[0] if len(self.args) == 1 else super().__str__()
)",
             scope);
    return scope["FileError"];
}

// The job of the options' words and the files after them (the array's stand-in first); a wrong
// value or combination raises ValueError with the tool's message, a file that cannot be
// written FileError. With the GIL.
Job Resolve(Words words, const std::optional<std::string>& output = std::nullopt)
{
    words.insert(words.begin(), "bilinear-zoom");
    // A name that starts with "-" is a file all the same.
    words.emplace_back("--");
    words.emplace_back(kNoFile);
    if (output)
        words.push_back(*output);
    try
    {
        // Parsing and resolving share one try block, so a malformed word and a combination refused
        // later reach Python by the same route.
        return ResolveJob(ParseArguments(words), DefaultThreads());
    }
    catch (const Failure& failure)
    {
        // Usage errors have status 2; the others are a file's.
        if (failure.status == 1)
            RaiseOsError(failure.thing, failure.message);
        throw py::value_error(MessageOf(failure));
    }
}

// The bare name of the object's type for error messages, for example "ndarray" without its
// package.
std::string TypeName(const py::handle& object)
{
    return py::str(py::type::handle_of(object).attr("__name__"));
}

// A factor as --zoom reads it: every digit of the double, so that it is the same number.
std::string FactorText(const py::object& factor)
{
    // Strings are turned away by type before the search for number methods, so the text "2" is not
    // taken for the factor 2. Objects with __float__ or __index__ pass, which admits numpy's
    // scalars as well as int and float.
    if (py::isinstance<py::str>(factor) ||
        !(py::hasattr(factor, "__float__") || py::hasattr(factor, "__index__")))
        throw py::type_error("factor: a number, not " + TypeName(factor));
    // Seventeen significant digits are enough to bring any double back exactly: 0.1 is written
    // 0.10000000000000001 and reads as the same number. The longest finite result has a sign, 17
    // digits, a point and an exponent such as e-308, 24 characters in all, so 40 bytes hold it
    // with its end mark.
    char text[40];
    (void)std::snprintf(text, sizeof text, "%.17g", py::cast<double>(py::float_(factor)));
    return text;
}

// Gives the number's decimal digits without passing through a C integer, so a value too large for
// int is not cut here but reaches the parser in full. `what` names the argument in the message.
std::string WholeText(const py::handle& number, const char* what)
{
    // Python's bool is a kind of int and has __index__, so without the first test True would be
    // read as 1. A float has no __index__, which is why 3.0 is refused although its value is
    // whole.
    if (py::isinstance<py::bool_>(number) || !py::hasattr(number, "__index__"))
        throw py::type_error(std::string(what) + ": a whole number, not " + TypeName(number));
    return py::str(py::int_(py::reinterpret_borrow<py::object>(number)));
}

// The conventions and the output's size of zoom, explain, explain_svg and compare, as words.
// The conventions at their defaults are left out, as one leaves out their options.
Words ZoomWords(const py::object& factor, const py::object& size, const std::string& coordinates,
                const py::object& edges, const std::string& rounding, bool antialias)
{
    // Each option is one word with "=", so the minus sign of a negative value stays part of that
    // value and cannot look like a new option. Nothing here insists on a factor or a size or
    // objects to both; the words go to the parser as the caller gave them.
    Words words;
    if (!factor.is_none())
        words.push_back("--zoom=" + FactorText(factor));
    if (!size.is_none())
    {
        // A str is a sequence too, so it is excluded by name; a two-character text would otherwise
        // pass the length test and be complained about as a wrong side instead of a wrong size.
        if (!py::isinstance<py::sequence>(size) || py::isinstance<py::str>(size) ||
            py::len(size) != 2)
            throw py::type_error("size: (W, H), columns and rows, not " + TypeName(size));
        // Columns come first here, the reverse of an array's shape: (640, 480) becomes
        // --size=640x480 and yields an array of shape (480, 640).
        const py::sequence sides = size;
        words.push_back("--size=" + WholeText(sides[0], "size") + "x" +
                        WholeText(sides[1], "size"));
    }
    // The comparison uses the engine's own name for the default. A string that is no known name
    // simply differs from it and is passed on, so this function needs no list of the valid ones.
    if (coordinates != CoordinatesName(Coordinates::Asymmetric))
        words.push_back("--coordinates=" + coordinates);
    // Edges may be a mode's name or a number to count for neighbours past the edge. Both end up as
    // text, so 255 and "255" give the same word, and True is refused by WholeText.
    std::string edgesText;
    if (py::isinstance<py::str>(edges))
        edgesText = py::cast<std::string>(edges);
    else
        edgesText = WholeText(edges, "edges");
    if (edgesText != "demo")
        words.push_back("--edges=" + edgesText);
    if (rounding != RoundingName(Rounding::Truncate))
        words.push_back("--rounding=" + rounding);
    if (antialias)
        words.emplace_back("--antialias");
    return words;
}

// An image array's layout, checked: uint8 or uint16, (H, W) or (H, W, C) with C from 1 to 4.
struct Layout
{
    // An Image without samples is enough for working out the settings of a zoom, which lets the
    // plain zoom read the caller's array in place.
    Image header; // size, channels and maxval; no samples
    bool wide = false;
    // Kept apart from the channel count because (H, W) and (H, W, 1) both have one channel, and
    // the result has to come back with the axes the caller used.
    bool channelAxis = false; // (H, W, C) rather than (H, W)
};

// Runs before the options are resolved in zoom(), explain() and the others, so a wrong array is
// reported ahead of a wrong option. Code that later reads the samples through a typed pointer
// relies on the dtype test made here.
Layout LayoutOf(const py::array& image)
{
    Layout layout;
    const py::dtype dtype = image.dtype();
    // The dtypes are compared as numpy compares them, byte order included. A uint16 array in the
    // other byte order is therefore unequal and refused, and the samples can be read as the
    // machine's own integers.
    if (dtype.equal(py::dtype::of<std::uint16_t>()))
        layout.wide = true;
    else if (!dtype.equal(py::dtype::of<std::uint8_t>()))
        throw py::type_error("image: the dtype is " + py::cast<std::string>(dtype.attr("name")) +
                             "; it must be uint8 or uint16");
    const py::ssize_t dimensions = image.ndim();
    layout.channelAxis = dimensions == 3;
    // The third axis is read only where it exists. An array of one or four dimensions gets a
    // channel count of 1 for the moment and is then caught by the test of the dimensions, which
    // must come before shape(1) is used below.
    const py::ssize_t channels = layout.channelAxis ? image.shape(2) : 1;
    if ((dimensions != 2 && dimensions != 3) || channels < 1 || channels > 4)
        throw py::value_error("image: the shape is " +
                              py::cast<std::string>(py::str(py::tuple(image.attr("shape")))) +
                              "; it must be (H, W) or (H, W, C) with C from 1 to 4");
    try
    {
        // The sides are checked ahead of the casts to int below, which would otherwise be the
        // first to meet an oversized array. The width is axis 1 and the height axis 0, hence the
        // order of the arguments.
        CheckImageSize(image.shape(1), image.shape(0), static_cast<int>(channels));
    }
    catch (const ImageError& error)
    {
        throw py::value_error(std::string("image: ") + error.what());
    }
    layout.header.height = static_cast<int>(image.shape(0));
    layout.header.width = static_cast<int>(image.shape(1));
    layout.header.channels = static_cast<int>(channels);
    // The largest sample follows from the dtype and not from the contents: a uint16 array holding
    // values up to 1023 still counts as one with a maximum of 65535.
    layout.header.maxval = layout.wide ? 65535 : 255;
    return layout;
}

// The array's samples in C order: the array itself where it is C-contiguous, else a copy.
template <typename Sample> py::array_t<Sample> Contiguous(const py::array& image)
{
    // A transposed array or a slice such as a[:, ::2] has gaps or another order in memory and is
    // copied. The returned object holds a reference either way, so the pointer taken from it is
    // good for as long as the caller keeps that object.
    return py::array_t<Sample, py::array::c_style>::ensure(image);
}

// The image with a copy of the array's samples, for the calls that take an Image.
Image ImageOf(const py::array& image, const Layout& layout)
{
    // The header brings the size and the maximum, and then exactly one of the two sample vectors
    // is filled, the one that matches the dtype. size() counts samples over all axes, channels
    // included. The result no longer depends on numpy's memory, so it can be used after the GIL is
    // let go.
    Image copy = layout.header;
    if (layout.wide)
    {
        const py::array_t<std::uint16_t> samples = Contiguous<std::uint16_t>(image);
        copy.samples16.assign(samples.data(), samples.data() + samples.size());
    }
    else
    {
        const py::array_t<std::uint8_t> samples = Contiguous<std::uint8_t>(image);
        copy.samples.assign(samples.data(), samples.data() + samples.size());
    }
    return copy;
}

// The array's axes for a picture: a single channel keeps its own axis when channelAxis asks for
// it, so an 80 by 120 gray picture is either (80, 120, 1) or (80, 120).
std::vector<py::ssize_t> ShapeOf(int height, int width, int channels, bool channelAxis)
{
    if (channelAxis)
        return {height, width, channels};
    return {height, width};
}

// A new array that takes over the samples, without a copy.
template <typename Sample>
py::array Adopt(std::vector<Sample>&& samples, const std::vector<py::ssize_t>& shape)
{
    // The vector object moves to the heap because it must outlive this call, while the buffer with
    // the samples stays where it is. Until the capsule exists the unique_ptr owns it, so a failure
    // in making the capsule does not leak it.
    auto held = std::make_unique<std::vector<Sample>>(std::move(samples));
    const py::capsule owner(held.get(),
                            [](void* kept) { delete static_cast<std::vector<Sample>*>(kept); });
    // The capsule's destructor now deletes the vector, so the unique_ptr must give it up; keeping
    // both owners would free it twice.
    const Sample* data = held.release()->data();
    // Passing an owner as the base makes numpy use the memory as it is instead of copying it. The
    // array holds the capsule, and the samples are freed when the last reference to it goes.
    return py::array_t<Sample>(shape, data, owner);
}

// Several channels need the third axis whatever the caller asks for; channelAxis decides the case
// of one channel alone. read() passes false, so a gray file gives (H, W) and one of gray and alpha
// gives (H, W, 2).
py::array ArrayOf(Image&& image, bool channelAxis)
{
    const std::vector<py::ssize_t> shape =
        ShapeOf(image.height, image.width, image.channels, channelAxis || image.channels > 1);
    if (image.Wide())
        return Adopt(std::move(image.samples16), shape);
    return Adopt(std::move(image.samples), shape);
}

template <typename Sample>
void ZoomArray(const py::array& image, const BilinearPlan& plan, py::array& out, int outHeight,
               ThreadPool& pool)
{
    // This object must be declared before the GIL is released. Making it may allocate a numpy
    // array, and locals are destroyed in reverse order, so the lock is taken back before the
    // reference to the array is dropped. The output pointer is fetched under the lock as well,
    // since it asks numpy whether the array may be written.
    const py::array_t<Sample> source = Contiguous<Sample>(image);
    Sample* to = static_cast<Sample*>(out.mutable_data());
    const py::gil_scoped_release unlocked;
    ZoomInBands(plan, source.data(), to, outHeight, &pool);
}

// Three routes share one set of checks. With like= or linear the samples are first copied into an
// Image and the result is handed to numpy without another copy; the plain zoom reads the array
// directly and writes straight into the new one.
py::array Zoom(const py::array& image, const py::object& factor, const py::object& size,
               const std::string& coordinates, const py::object& edges, const std::string& rounding,
               bool antialias, bool linear, const py::object& like, const py::object& threads)
{
    const Layout layout = LayoutOf(image);
    Words words = ZoomWords(factor, size, coordinates, edges, rounding, antialias);
    if (linear)
        words.emplace_back("--linear");
    if (!like.is_none())
        words.push_back("--like=" + py::cast<std::string>(py::str(like)));
    if (!threads.is_none())
        words.push_back("--threads=" + WholeText(threads, "threads"));
    const Job job = Resolve(words);
    try
    {
        if (job.like)
        {
            const Image source = ImageOf(image, layout);
            const LikeRequest request = job.LikeRequestFor(source);
            // Declared outside the inner block so that the result survives it. The block ends
            // before ArrayOf runs, because building the numpy array needs the GIL back.
            Image zoomed;
            {
                const py::gil_scoped_release unlocked;
                zoomed = ResizeLike(*job.like, source, request);
            }
            return ArrayOf(std::move(zoomed), layout.channelAxis);
        }
        if (job.linear)
        {
            const Image source = ImageOf(image, layout);
            const ZoomSettings settings = job.SettingsFor(source);
            ThreadPool pool(job.threads);
            Image zoomed;
            {
                const py::gil_scoped_release unlocked;
                zoomed = ZoomLinear(source, settings, &pool);
            }
            return ArrayOf(std::move(zoomed), layout.channelAxis);
        }
        const ZoomSettings settings = job.SettingsFor(layout.header);
        const Image& header = layout.header;
        // The result is allocated before the zoom, while the GIL is held, in the input's dtype and
        // with its axes. The threads then fill it directly, with no buffer in between.
        py::array out(image.dtype(), ShapeOf(settings.height, settings.width, header.channels,
                                             layout.channelAxis));
        // Heights come before widths and rows before columns in the geometry. The two factors are
        // separate because a requested size can stretch the sides differently: 100 by 100 to 200
        // columns and 50 rows doubles one and halves the other.
        const BilinearPlan plan({header.height, header.width, settings.rowFactor,
                                 settings.columnFactor, settings.height, settings.width},
                                {header.channels, header.maxval}, settings.sampling);
        ThreadPool pool(job.threads);
        if (layout.wide)
            ZoomArray<std::uint16_t>(image, plan, out, settings.height, pool);
        else
            ZoomArray<std::uint8_t>(image, plan, out, settings.height, pool);
        return out;
    }
    catch (const ImageError& error)
    {
        // The scoped releases above are unwound before this handler is entered, so the GIL is held
        // again when the Python error is made.
        throw py::value_error(error.what());
    }
}

// What explain, explain_svg and compare share: the zoom's words as zoom() takes them.
struct SampleCall
{
    // The lambdas at the end fill this struct by position, so the fields must keep the order
    // factor, size, coordinates, edges, rounding, antialias, lang. Swapping two of the same type
    // would compile and mix up the arguments.
    py::object factor;
    py::object size;
    std::string coordinates;
    py::object edges;
    std::string rounding;
    bool antialias;
    std::string lang;
};

// One sample's job on the array, resolved from the zoom's words, `option` (--explain or
// --compare) with ROW,COL, --lang and `more`; and the array's copy. With the GIL.
struct Sample
{
    Job job;
    // A copy is taken, unlike in the plain zoom, because the functions that account for a sample
    // take an Image.
    Image source;
    // Kept for the error text, which begins with the option the call stands for.
    std::string option;
};

Sample ResolveSample(const py::array& image, const py::object& row, const py::object& col,
                     const SampleCall& call, const char* option, const Words& more)
{
    const Layout layout = LayoutOf(image);
    Words words = ZoomWords(call.factor, call.size, call.coordinates, call.edges, call.rounding,
                            call.antialias);
    words.insert(words.end(), more.begin(), more.end());
    // Row comes before column, so row 3 and column 5 give --explain=3,5. Both must be whole
    // numbers by WholeText's rule.
    words.push_back(std::string(option) + "=" + WholeText(row, "row") + "," +
                    WholeText(col, "col"));
    words.push_back("--lang=" + call.lang);
    Job job = Resolve(words);
    // The samples are copied last, after the words have been accepted, so a refused call does not
    // pay for copying a large image.
    return {std::move(job), ImageOf(image, layout), option};
}

// "--explain 3,5: what is wrong", the tool's words for a sample outside the output.
py::value_error OutsideError(const Sample& sample, const ImageError& error)
{
    // The place is read from job.explain for --compare as well as for --explain, its first member
    // being the row and its second the column.
    return py::value_error(sample.option + " " + std::to_string(sample.job.explain.first) + "," +
                           std::to_string(sample.job.explain.second) + ": " + error.what());
}

// The taught rule's account of the sample. Raises ValueError with the tool's message. With
// the GIL, which it lets go for the work.
Explanation ExplainTaught(const Sample& sample)
{
    // The work is split over two try blocks because their errors read differently. A zoom that
    // cannot be set up is reported by its message alone, while a failure in the second block is
    // prefixed with the option and the sample's place.
    ZoomSettings settings;
    try
    {
        settings = sample.job.SettingsFor(sample.source);
    }
    catch (const ImageError& error)
    {
        throw py::value_error(error.what());
    }
    try
    {
        const py::gil_scoped_release unlocked;
        return ExplainSample(sample.source, settings, sample.job.explain.first,
                             sample.job.explain.second);
    }
    catch (const ImageError& error)
    {
        throw OutsideError(sample, error);
    }
}

// --explain --like's text: how the job's library computes the sample. Raises ValueError with
// the tool's message. With the GIL, which it lets go for the work.
std::string ExplainLike(const Sample& sample)
{
    const Job& job = sample.job;
    LikeRequest request;
    try
    {
        // An array's samples, as zoom(like=) gives them: no file's writer has cut them.
        request = job.LikeRequestFor(sample.source);
    }
    catch (const ImageError& error)
    {
        throw py::value_error(error.what());
    }
    try
    {
        const py::gil_scoped_release unlocked;
        // The place is checked against the size this library gives its output, before the account
        // is computed. That size comes from the request and need not equal the taught rule's, so a
        // sample inside one output may lie outside the other.
        CheckLikeSample(job.explain.first, job.explain.second, request.width, request.height);
        const LikeAccount account =
            AccountLike(*job.like, sample.source, request, job.explain.first, job.explain.second);
        return LikeExplanationText(account, sample.source, request.width, request.height,
                                   job.explain.first, job.explain.second, job.language);
    }
    catch (const ImageError& error)
    {
        throw OutsideError(sample, error);
    }
}

// --like's word, where like= is given.
Words LikeWords(const py::object& like)
{
    // An empty list adds no word, which leaves job.like unset and keeps explain() on the taught
    // rule.
    if (like.is_none())
        return {};
    return {"--like=" + py::cast<std::string>(py::str(like))};
}

// One line of --compare's table as a dict: the numbers as the accounts hold them, the words
// as the table prints them.
py::dict ComparisonDict(py::object library, py::object values, py::object position, py::object taps,
                        const ComparisonWords& words)
{
    // Every line carries the same six keys, so a caller can read them without testing for their
    // presence. An empty arithmetic text becomes None, while the reason is passed on as it is.
    py::dict line;
    line["library"] = std::move(library);
    line["values"] = std::move(values);
    line["position"] = std::move(position);
    line["taps"] = std::move(taps);
    line["arithmetic"] =
        words.arithmetic.empty() ? py::object(py::none()) : py::object(py::str(words.arithmetic));
    line["reason"] = words.reason;
    return line;
}

// --compare ROW,COL: the taught rule's line, then each library's.
py::list Compare(const Sample& sample)
{
    // The taught rule goes first, so a sample outside its output raises here, before any library
    // is asked to do its resize.
    const Explanation taught = ExplainTaught(sample);
    std::vector<LikeComparison> lines;
    {
        const py::gil_scoped_release unlocked;
        // An array's samples, as zoom(like=) gives them: no file's writer has cut them.
        lines = CompareLibraries(sample.job, sample.source);
    }
    const Language language = sample.job.language;
    py::list table;
    // The taught line is put together from the explanation itself, and its library is None, which
    // tells it apart from the lines that carry a name.
    const TaughtPlace place = TaughtComparisonPlace(taught);
    table.append(ComparisonDict(py::none(), py::cast(taught.written),
                                py::make_tuple(place.row, place.column), py::cast(place.taps),
                                TaughtComparisonWords(taught, language)));
    for (const LikeComparison& line : lines)
    {
        const ComparisonWords words = LikeComparisonWords(line, language);
        if (!line.account)
        {
            // A library without an account of this sample still gets its line, with None for the
            // numbers and the reason in words, so one library that cannot take part does not stop
            // the comparison.
            table.append(ComparisonDict(py::str(LibraryName(line.library)), py::none(), py::none(),
                                        py::none(), words));
            continue;
        }
        const LikeAccount& account = *line.account;
        // The taps are counted from the weights of each axis: two row weights and two column
        // weights give (2, 2), that is four source samples mixed.
        table.append(ComparisonDict(
            py::str(LibraryName(line.library)), py::cast(account.values),
            py::make_tuple(account.rows.position, account.cols.position),
            py::make_tuple(account.rows.weights.size(), account.cols.weights.size()), words));
    }
    return table;
}

// A path as str, "-" being a file of that name (the command line's standard input and output).
std::string PathText(const py::object& path)
{
    // os.fspath leaves str and bytes alone and asks other objects for their path, raising
    // TypeError for those that have none. It may therefore return bytes, which the next test
    // refuses.
    const py::object text = py::module_::import("os").attr("fspath")(path);
    if (!py::isinstance<py::str>(text))
        throw py::type_error("path: a str or os.PathLike of str, not " + TypeName(text));
    const std::string name = py::cast<std::string>(text);
    // As Python's own open(): a name with a NUL would be cut short there by the system.
    if (name.find('\0') != std::string::npos)
        throw py::value_error("path: embedded null byte");
    // The prefix names the same file in the current folder while no longer being the bare "-".
    return name == "-" ? "./-" : name;
}

const char* UnitName(DensityUnit unit)
{
    // DensityUnit::None leaves the switch and gives a null pointer, which callers have to test
    // before they make a string of it. MetadataOf compares against the three named units alone and
    // so does not meet it.
    switch (unit)
    {
    case DensityUnit::PerMetre:
        return "metre";
    case DensityUnit::PerInch:
        return "inch";
    case DensityUnit::PerCentimetre:
        return "centimetre";
    case DensityUnit::None:
        break;
    }
    return nullptr;
}

py::dict MetadataDict(const Metadata& metadata, int maxval)
{
    py::dict dict;
    dict["icc"] = py::bytes(metadata.icc);
    dict["exif"] = py::bytes(metadata.exif);
    py::object density = py::none();
    // A density counts as present when both numbers are non-zero; if either is 0 the entry stays
    // None. A present density without a unit keeps its two numbers and gets None as the third
    // item.
    if (metadata.densityX != 0 && metadata.densityY != 0)
    {
        const char* unit = UnitName(metadata.unit);
        density = py::make_tuple(metadata.densityX, metadata.densityY,
                                 unit == nullptr ? py::object(py::none()) : py::str(unit));
    }
    dict["density"] = density;
    // Absence is marked by a negative number here, since 0 is a valid intent, whereas a gamma of 0
    // means there is none. Testing both in the same way would lose an intent of 0.
    dict["srgb_intent"] =
        metadata.srgbIntent < 0 ? py::object(py::none()) : py::int_(metadata.srgbIntent);
    dict["gamma"] = metadata.gamma == 0 ? py::object(py::none()) : py::int_(metadata.gamma);
    dict["chromaticities"] = metadata.HasChromaticities()
                                 ? py::object(py::tuple(py::cast(metadata.chromaticities)))
                                 : py::object(py::none());
    // Information for the caller. MetadataOf does not read this entry, as the maximum of an array
    // to be written comes from its dtype.
    dict["maxval"] = maxval;
    return dict;
}

Metadata MetadataOf(const py::object& given)
{
    // Starts from the defaults, which stand for nothing given, and changes just the entries that
    // are present. None as the whole argument therefore writes no metadata.
    Metadata metadata;
    if (given.is_none())
        return metadata;
    if (!py::isinstance<py::dict>(given))
        throw py::type_error("metadata: a dict as read(..., with_metadata=True) gives, not " +
                             TypeName(given));
    const py::dict dict = given;
    // A missing key and a key set to None come out the same, so a caller may build a dict with a
    // single entry or switch one off in a dict that read() gave.
    const auto get = [&](const char* key) -> py::object
    { return dict.contains(key) ? py::object(dict[key]) : py::object(py::none()); };
    for (const auto& [key, text] :
         {std::make_pair("icc", &metadata.icc), std::make_pair("exif", &metadata.exif)})
    {
        // The type is tested by hand so that a str is not accepted and encoded. Converting bytes
        // keeps their full length, zero bytes included, which binary profiles contain.
        const py::object value = get(key);
        if (value.is_none())
            continue;
        if (!py::isinstance<py::bytes>(value))
            throw py::type_error(std::string("metadata: ") + key + " must be bytes, not " +
                                 TypeName(value));
        *text = py::cast<std::string>(value);
    }
    if (const py::object density = get("density"); !density.is_none())
    {
        // The entry must have three items. The two numbers are unsigned 32-bit values, and the
        // unit may be None, which leaves DensityUnit::None and makes the pair a ratio.
        const auto [x, y, unit] =
            py::cast<std::tuple<std::uint32_t, std::uint32_t, std::optional<std::string>>>(density);
        metadata.densityX = x;
        metadata.densityY = y;
        metadata.unit = DensityUnit::None;
        if (unit)
        {
            const DensityUnit units[] = {DensityUnit::PerMetre, DensityUnit::PerInch,
                                         DensityUnit::PerCentimetre};
            // The words are compared with those UnitName gives out, so reading and writing cannot
            // drift apart. A unit added to the enum needs an entry in the array above as well as a
            // case there.
            bool known = false;
            for (const DensityUnit candidate : units)
                if (*unit == UnitName(candidate))
                {
                    metadata.unit = candidate;
                    known = true;
                }
            if (!known)
                throw py::value_error("metadata: the density's unit '" + *unit +
                                      "' is not inch, centimetre, metre or None");
        }
    }
    if (const py::object intent = get("srgb_intent"); !intent.is_none())
        metadata.srgbIntent = py::cast<int>(intent);
    if (const py::object gamma = get("gamma"); !gamma.is_none())
        metadata.gamma = py::cast<std::int32_t>(gamma);
    // The conversion to a fixed array wants exactly eight whole numbers, as many as MetadataDict
    // gives out.
    if (const py::object white = get("chromaticities"); !white.is_none())
        metadata.chromaticities = py::cast<std::array<std::int32_t, 8>>(white);
    return metadata;
}

// What a reader or writer of the file left out or mended, as UserWarnings.
void WarnAll(const std::string& name, const std::vector<std::string>& warnings)
{
    for (const std::string& warning : warnings)
    {
        std::string line = name;
        line += ": ";
        line += warning;
        // A non-zero result means that the caller's filters turn warnings into errors. The
        // exception is then already set and has to be passed on, and the remaining warnings are
        // not issued. Level 1 places the warning at the Python line that called read() or write().
        if (PyErr_WarnEx(PyExc_UserWarning, line.c_str(), 1) != 0)
            throw py::error_already_set();
    }
}

py::object Read(const py::object& path, bool withMetadata)
{
    const std::string name = PathText(path);
    Image image;
    // The reader reports its warnings while the GIL is released, when Python's warning machinery
    // must not be called. They are gathered here and issued once the lock is held again.
    std::vector<std::string> warnings;
    try
    {
        const py::gil_scoped_release unlocked;
        image = ReadImageFile(name, nullptr,
                              [&](const std::string& warning) { warnings.push_back(warning); });
    }
    catch (const ImageError& error)
    {
        // Does not return, so the code below runs with an image that was read in full.
        RaiseOsError(name, error.what());
    }
    WarnAll(name, warnings);
    // Both values are copied out before the image is moved into the array, after which its
    // contents must not be relied on.
    const Metadata metadata = image.metadata;
    const int maxval = image.maxval;
    py::array array = ArrayOf(std::move(image), false);
    if (!withMetadata)
        return std::move(array);
    // The dict is built just for callers who ask for it; the others get the bare array and not a
    // tuple.
    return py::make_tuple(array, MetadataDict(metadata, maxval));
}

void Write(const py::object& path, const py::array& image, const py::object& quality,
           const py::object& metadata)
{
    const std::string name = PathText(path);
    const Layout layout = LayoutOf(image);
    // Nothing is zoomed here. The factor of 1 completes a command line so that the tool's own
    // parser can check the quality and the output's name; of the resulting job, the quality and
    // the output format are used.
    Words words = {"--zoom=1"};
    if (!quality.is_none())
        words.push_back("--quality=" + WholeText(quality, "quality"));
    const Job job = Resolve(words, name);
    Image out = ImageOf(image, layout);
    // The metadata is checked before the file is opened for writing, so a wrong entry raises while
    // an existing file is still as it was.
    out.metadata = MetadataOf(metadata);
    WriteOptions options;
    options.quality = job.quality;
    std::vector<std::string> warnings;
    // As in Read, the callback stores the text and does not touch Python, because it is called
    // with the GIL released.
    options.warn = [&](const std::string& warning) { warnings.push_back(warning); };
    try
    {
        const py::gil_scoped_release unlocked;
        WriteImageFile(name, out, *job.outputFormat, options);
    }
    catch (const ImageError& error)
    {
        RaiseOsError(name, error.what());
    }
    // Reached after the file has been written. Where warnings are turned into errors, the call
    // raises although the file is in place.
    WarnAll(name, warnings);
}

} // namespace

PYBIND11_MODULE(bilinear_zoom, module)
{
    using namespace pybind11::literals;
    module.doc() = "The bilinear zoom of bilinear-demo on numpy arrays: the same C++ as the "
                   "bilinear-zoom command line,\nits conventions, its --like libraries, its "
                   "explanations and its image files.";
    module.attr("__version__") = BILINEAR_DEMO_VERSION;
    module.attr("FileError") = MakeFileError(module);
    // A plain handle that does not count as a reference: the module's attribute set above keeps
    // the class alive. It is assigned before any function is defined, so no call can raise through
    // an empty handle.
    fileError = module.attr("FileError");

    // The defaults "asymmetric", "demo" and "truncate" must match those that ZoomWords leaves out,
    // here and in the three functions below; a different one would be sent as an option on calls
    // that never mentioned it. Arguments after factor are by keyword alone.
    module.def("zoom", &Zoom, "image"_a, "factor"_a = py::none(), py::kw_only(),
               "size"_a = py::none(), "coordinates"_a = "asymmetric", "edges"_a = "demo",
               "rounding"_a = "truncate", "antialias"_a = false, "linear"_a = false,
               "like"_a = py::none(), "threads"_a = py::none(),
               R"(Zooms an image as bilinear-zoom does, and returns a new array.

image: uint8 or uint16 samples, shape (H, W) or (H, W, C) with C from 1 to 4
    (gray, gray and alpha, RGB, RGBA; alpha last). Read in place where it is
    C-contiguous; other arrays are copied first.
factor: each side times the factor, truncated (--zoom F); or else
size: (W, H), exactly W columns and H rows (--size WxH).
coordinates: "asymmetric" (i / F, the demo's), "half-pixel" or "align-corners".
edges: "demo" (a sample with a neighbour past the edge is white), "clamp", or
    a whole number counted for every neighbour past the edge.
rounding: "truncate" (the demo's) or "nearest".
antialias: where a side shrinks (F below 1), each sample mixes every source
    sample within 1/F of its place, weighted by the triangle widened to 1/F,
    instead of its neighbours alone (--antialias).
linear: mix in linear light: colours decoded by sRGB's curve, mixed, encoded
    back and rounded to nearest (--linear); not with rounding, antialias or like.
like: another library's resize, sample for sample: "opencv", "opencv-exact",
    "pillow", "torch", "torch-align-corners", "torch-antialias", "tensorflow",
    "tensorflow-antialias", "skimage", "vips", "magick"; not with the
    conventions above. The library's resize works on a copy of the image.
threads: how many threads zoom (default: one per CPU this process may use).

Returns an array of the image's dtype and layout. The GIL is released while the
zoom runs: no other thread may write to the image meanwhile. Raises TypeError for a wrong dtype or argument type, ValueError with
bilinear-zoom's message for a wrong shape, factor, size or mode.)");

    module.def(
        "explain",
        [](const py::array& image, const py::object& row, const py::object& col,
           const py::object& factor, const py::object& size, const std::string& coordinates,
           const py::object& edges, const std::string& rounding, bool antialias,
           const py::object& like, const std::string& lang)
        {
            // ResolveSample does all the checking, and the resolved job then chooses between the
            // library's account and the taught rule's, so both take the same arguments and report
            // bad ones alike.
            const Sample sample = ResolveSample(
                image, row, col, {factor, size, coordinates, edges, rounding, antialias, lang},
                "--explain", LikeWords(like));
            if (sample.job.like)
                return ExplainLike(sample);
            return ExplanationText(ExplainTaught(sample), sample.job.language);
        },
        "image"_a, "row"_a, "col"_a, "factor"_a = py::none(), py::kw_only(), "size"_a = py::none(),
        "coordinates"_a = "asymmetric", "edges"_a = "demo", "rounding"_a = "truncate",
        "antialias"_a = false, "like"_a = py::none(), "lang"_a = "ko",
        R"(Tells how output sample (row, col) of the zoom is computed, step by step.

The image and the zoom are given as to zoom(). like: another library's name,
as zoom() takes it, for how that library computes the sample of its resize:
its positions, taps and weights, its passes and its rounding (bilinear-zoom
--explain ROW,COL --like NAME); not with the conventions. lang is "ko" (Korean,
the default) or "en". Returns the text of bilinear-zoom --explain ROW,COL.
Raises ValueError with the tool's message for a sample outside the output.)");

    module.def(
        "explain_svg",
        [](const py::array& image, const py::object& row, const py::object& col,
           const py::object& factor, const py::object& size, const std::string& coordinates,
           const py::object& edges, const std::string& rounding, bool antialias,
           const py::object& like, const std::string& lang)
        {
            // As the tool is asked for its picture, so that it refuses what --svg refuses;
            // the name is one no file has and nothing is written to it.
            Words more = LikeWords(like);
            // The word comes out as --svg=/dev/null/array.svg. It goes in beside --like when one
            // is given, so the two meet in the parser before any work is done.
            more.push_back(std::string("--svg=") + kNoFile + ".svg");
            const Sample sample = ResolveSample(
                image, row, col, {factor, size, coordinates, edges, rounding, antialias, lang},
                "--explain", more);
            return ExplanationSvg(ExplainTaught(sample), sample.job.language);
        },
        "image"_a, "row"_a, "col"_a, "factor"_a = py::none(), py::kw_only(), "size"_a = py::none(),
        "coordinates"_a = "asymmetric", "edges"_a = "demo", "rounding"_a = "truncate",
        "antialias"_a = false, "like"_a = py::none(), "lang"_a = "ko",
        R"(The picture of explain(): the four neighbours at the corners of a unit
square, the sample's position and the four rectangles whose areas are the
weights, as the text of an SVG file (bilinear-zoom --explain ROW,COL --svg);
with antialias=True where a side shrinks, the widened triangle's taps. It draws
the taught rule only: like= raises ValueError, as --svg refuses --like.)");

    module.def(
        "compare",
        [](const py::array& image, const py::object& row, const py::object& col,
           const py::object& factor, const py::object& size, const std::string& coordinates,
           const py::object& edges, const std::string& rounding, bool antialias,
           const std::string& lang)
        {
            // No extra words are passed: the comparison covers all the libraries and so has no
            // like= argument.
            return Compare(ResolveSample(
                image, row, col, {factor, size, coordinates, edges, rounding, antialias, lang},
                "--compare", {}));
        },
        "image"_a, "row"_a, "col"_a, "factor"_a = py::none(), py::kw_only(), "size"_a = py::none(),
        "coordinates"_a = "asymmetric", "edges"_a = "demo", "rounding"_a = "truncate",
        "antialias"_a = false, "lang"_a = "ko",
        R"(Output sample (row, col) as the taught rule and then every library make
it: the lines of bilinear-zoom --compare ROW,COL, as a list of dicts.

The image and the zoom are given as to zoom(); the conventions are the taught
rule's (the libraries have their own). Each library is asked for the zoom as
its own call is: a factor gives its own output size. The first dict is the
taught rule's (library None), then one per library, in the order of like='s
names (those of zoom()):
  library: the name like= takes, or None for the taught rule
  values: the sample written, one int per channel
  position: (row, col), where the sample sits in the source
  taps: (rows, cols), how many source samples each axis mixes; None where the
      demo's edge rule gives the taught sample whole
  arithmetic: the library's sums and roundings in a few words
  reason: what makes it differ from the taught rule (the taught rule's
      conventions on its own line), or why the library has no such sample
values, position, taps and arithmetic are None for a library that does not
take the image or whose output lacks the sample. The values are those that
zoom(like=) gives the array, as --compare gives them. lang is "ko" (the default)
or "en", for reason's words. Raises ValueError with the tool's message for a
sample outside the taught rule's output.)");

    module.def("read", &Read, "path"_a, py::kw_only(), "with_metadata"_a = false,
               R"(Reads the file at path, a PNG, JPEG, PGM or PPM, with bilinear-zoom's readers.

Returns a uint8 array (uint16 for samples deeper than 8 bits) of shape (H, W)
for gray, else (H, W, C). With with_metadata=True, returns (array, metadata):
a dict of "icc" and "exif" (bytes, empty for none), "density" ((x, y, unit),
unit "inch", "centimetre", "metre" or None for an aspect ratio; None for no
density), "srgb_intent", "gamma", "chromaticities" (PNG's colour chunks, or
None) and "maxval" (the largest sample the file allows). Raises OSError naming
the file when it cannot be read.)");

    module.def("write", &Write, "path"_a, "image"_a, py::kw_only(), "quality"_a = py::none(),
               "metadata"_a = py::none(),
               R"(Writes an image as bilinear-zoom writes its OUTPUT: the format by the
path's extension (.png, .jpg, .jpeg, .pgm, .ppm), nothing half-written left
behind, an earlier file untouched on failure.

image: as zoom() takes it. quality: JPEG's, 1 to 100 (default 90), only for
JPEG. metadata: a dict as read(..., with_metadata=True) gives; what the format
cannot hold is left out with a UserWarning. Raises OSError naming the file,
ValueError for a wrong quality.)");
}
